/*
 * Sends the hold parameters to the central manager and waits for its acknowledgement, with status
 * telling whether the whole exchange worked. Each of the three stages logs its own failure and
 * ends the try, and reInit then decides between another try and giving up. The parameters stay
 * referenced throughout, so every retry sends the same object.
 */
#include "ScheddHoldOutboundTransaction.h"

#include "api/common/CvHoldParms.h"
#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
const char kLabel[] = "ScheddHoldOutboundTransaction";
}

ScheddHoldOutboundTransaction::ScheddHoldOutboundTransaction(CvHoldParms* parms)
    : OutboundTransAction(HoldCmd, SockStream), hldparms(parms) {
  sender = CV_XactSchedd;
  receiver = CV_XactCM;
  if (hldparms) hldparms->get_ref(kLabel);
}

ScheddHoldOutboundTransaction::~ScheddHoldOutboundTransaction() {
  if (hldparms) hldparms->rel_ref(kLabel);
}

const char* ScheddHoldOutboundTransaction::firstStepId() const {
  if (!hldparms) return "";
  if (hldparms->Steplist.size() > 0) return hldparms->Steplist[0].c_str();
  if (hldparms->Joblist.size() > 0) return hldparms->Joblist[0].c_str();
  return "";
}

void ScheddHoldOutboundTransaction::do_command() {
  // An order without parameters has nothing to send and counts as a failed try.
  if (!hldparms) {
    status = 0;
    return;
  }
  stream->routeFlag(routeFlag());
  Element* e = hldparms;
  status = stream->route(e);
  if (!status) {
    dprintfx(D_ALWAYS, "SCHEDD_HOLD: Cannot send hold parameters to CM for step %s.\n", firstStepId());
    return;
  }
  status = stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "SCHEDD_HOLD: Error sending endofrecord for step %s.\n", firstStepId());
    return;
  }
  int ack = -1;
  status = receive_ack(ack);
  if (!status)
    dprintfx(D_ALWAYS, "SCHEDD_HOLD: Cannot receive acknowledgement for step %s from central manager. Will retry.\n",
             firstStepId());
}

int ScheddHoldOutboundTransaction::reInit(int) {
  // The object's own counter decides, not the argument. With retry_max 5, failures one to five
  // raise it to 1 through 5 and retry; the sixth makes it 6, which is also the number logged.
  if (++retry_count <= retry_max) return RETRY;
  dprintfx(D_ALWAYS, "SCHEDD_HOLD: Step %s tried to send to central manager %d times. Giving up.\n", firstStepId(),
           retry_count);
  return DEQUEUE;
}
