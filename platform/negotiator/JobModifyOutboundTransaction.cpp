/*
 * Writes the parameter object as one record and finishes without reading anything back. The
 * reference taken in the constructor keeps the parameters alive across retries, so each try sends
 * the same object.
 */
#include "JobModifyOutboundTransaction.h"

#include "api/common/CvModifyParms.h"
#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
const char kRef[] = "JobModifyOutboundTransaction";
}

JobModifyOutboundTransaction::JobModifyOutboundTransaction(CvModifyParms* parms)
    : OutboundTransAction(JobModifyCmd, SockStream), parms_(parms, kRef) {
  sender = CV_XactCM;
  receiver = CV_XactSchedd;
}

JobModifyOutboundTransaction::~JobModifyOutboundTransaction() = default;

void JobModifyOutboundTransaction::do_command() {
  int steps = parms_->Steplist.size();
  dprintfx(D_TRANSACTION, "MODIFY: Sending a modify order for %d step(s) to schedd.\n", steps);
  stream->routeFlag(routeFlag());
  Element* e = parms_.get();
  status = stream->route(e) && stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "MODIFY: Cannot send the modify order for %d step(s) to schedd.\n", steps);
    return;
  }
  // Tells only that the record was written out, not that the daemon acted on it.
  sent_ = true;
}

// Tries are counted in the object: calls one and two answer RETRY, call three logs and answers
// DEQUEUE.
int JobModifyOutboundTransaction::reInit(int) {
  if (++tries_ < kMaxTries) return RETRY;
  dprintfx(D_ALWAYS, "MODIFY: Modify order not delivered after %d tries; given up.\n", tries_);
  return DEQUEUE;
}
