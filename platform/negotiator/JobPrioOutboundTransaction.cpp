/*
 * Sends a step's new priority as one record and reads the scheduling daemon's int on the same
 * connection. The step id and priority are kept in the object, so a retry repeats the same order.
 */
#include "JobPrioOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

JobPrioOutboundTransaction::JobPrioOutboundTransaction(const string& step_id, int priority)
    : OutboundTransAction(JobPrioCmd, SockStream), sid_(step_id), priority_(priority) {
  sender = CV_XactCM;
  receiver = CV_XactSchedd;
}

void JobPrioOutboundTransaction::do_command() {
  dprintfx(D_TRANSACTION, "PRIO: Sending priority %d for step %s to schedd.\n", priority_, sid_.c_str());
  stream->routeFlag(routeFlag());
  int prio = priority_;
  status = stream->route(sid_) && stream->route(prio) && stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "PRIO: Cannot send the priority of step %s to schedd.\n", sid_.c_str());
    return;
  }
  int ack = 0;
  status = receive_ack(ack);
  if (!status) {
    dprintfx(D_ALWAYS, "PRIO: Cannot receive the answer to the priority of step %s.\n", sid_.c_str());
    return;
  }
  // A 0 from the daemon is stored as -1, a 1 as 1, which keeps 0 free for "no answer read yet".
  answer_ = ack == 0 ? -1 : ack;
  dprintfx(D_TRANSACTION, "PRIO: Schedd answered %d to the priority of step %s.\n", ack, sid_.c_str());
}

// Returning RETRY asks for another try; the call that brings tries_ to kMaxTries gives up with
// DEQUEUE.
int JobPrioOutboundTransaction::reInit(int) {
  if (++tries_ < kMaxTries) return RETRY;
  dprintfx(D_ALWAYS, "PRIO: Priority of step %s not delivered after %d tries; given up.\n", sid_.c_str(),
           tries_);
  return DEQUEUE;
}
