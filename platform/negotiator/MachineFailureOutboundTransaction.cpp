/*
 * Tells a scheduling daemon which machines of a step failed, then reads and logs its answer. The
 * negotiator gets no call back and the step's placement is not touched here, so an order that
 * reInit gives up leaves nothing but a log line.
 */
#include "MachineFailureOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "util/Debug.h"

MachineFailureOutboundTransaction::MachineFailureOutboundTransaction(const std::string& step_id,
                                                                     const std::vector<std::string>& machines)
    : OutboundTransAction(MachFailureCmd, SockStream), sid_(step_id), machines_(machines) {
  sender = CV_XactCM;
  receiver = CV_XactSchedd;
}

void MachineFailureOutboundTransaction::do_command() {
  dprintfx(D_TRANSACTION, "MACH_FAILURE: Telling schedd that %d machine(s) of step %s failed, first %s.\n",
           static_cast<int>(machines_.size()), sid_.c_str(), machines_.empty() ? "" : machines_[0].c_str());
  stream->routeFlag(routeFlag());
  Vector<string> names(0, 5);
  for (const std::string& m : machines_) names.insert(string(m.c_str()));
  Element* id = Element::allocate_string(sid_.c_str());
  Element* list = make_strings(names);
  status = stream->route(id) && stream->route(list) && stream->endofrecord(1);
  // Released before status is looked at, so the success path and the failure path both free the
  // two elements.
  release_element(id);
  release_element(list);
  if (!status) {
    dprintfx(D_ALWAYS, "MACH_FAILURE: Cannot send the machine failure of step %s to schedd.\n", sid_.c_str());
    return;
  }
  int ack = 0;
  status = receive_ack(ack);
  if (!status) {
    dprintfx(D_ALWAYS, "MACH_FAILURE: Cannot receive the answer to the machine failure of step %s.\n",
             sid_.c_str());
    return;
  }
  // 0 is kept for "no answer read", so an answer of 0 is stored as -3; the log line below still
  // shows the 0 received.
  answer_ = ack == 0 ? -3 : ack;
  dprintfx(ack == 1 ? D_TRANSACTION : D_ALWAYS,
           "MACH_FAILURE: Schedd answered %d to the machine failure of step %s.\n", ack, sid_.c_str());
}

int MachineFailureOutboundTransaction::reInit(int) {
  // Three tries in all.
  if (++tries_ < kMaxTries) return RETRY;
  dprintfx(D_ALWAYS, "MACH_FAILURE: Machine failure of step %s not delivered after %d tries; given up.\n",
           sid_.c_str(), tries_);
  return DEQUEUE;
}
