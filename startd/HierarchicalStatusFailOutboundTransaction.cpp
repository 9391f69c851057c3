#include "HierarchicalStatusFailOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "Startd.h"
#include "StartdStep.h"
#include "sdo/ProtocolVersion.h"
#include "util/Debug.h"
#include "util/TimeText.h"

HierarchicalStatusFailOutboundTransaction::HierarchicalStatusFailOutboundTransaction(StartdStep* step,
                                                                                     int count, int max)
    : HierarchicalOutboundTransaction(HierarchicalStatusCmd, step, count, max) {
  msg_prefix = "H_STATUS_FAIL";
}

void HierarchicalStatusFailOutboundTransaction::do_command() {
  beginHierarchicalMessage();
  string to = destinationName();
  dprintfx(D_TRANSACTION, "%s: Routing status to parent at %s for job step %s, dispatched at (%s).\n",
           msg_prefix, to.c_str(), step_id.c_str(), time_text(dispatch_time).c_str());
  // As the normal form: on the wire by the first pair, the step's own by
  // this node's pair.
  if (!exchangeStatusList(usagesOnWire(), listsOwnEnd())) return;
  dprintfx(D_TRANSACTION, "%s: Acknowledgement(%d) received from schedd(%s) for step(%s)\n", msg_prefix, ack,
           to.c_str(), step_id.c_str());
  // The scheduling daemon asks for the number of networks with 99 whatever
  // form the status came in, and reads it before it goes on: it is answered
  // here as for the normal form.
  if (ack == 99) {
    sendNumberOfNetworks();
  } else if (ack < 0) {
    dprintfx(D_ALWAYS,
             "%s: Schedd(%s) does not recognize step(%s). The job step will be removed from this node.\n",
             msg_prefix, to.c_str(), step_id.c_str());
    Startd::startRemoveJob(step_id);
  }
}

int HierarchicalStatusFailOutboundTransaction::reInit(int) {
  dprintfx(D_ALWAYS, "%s: HierarchicalStatusFailOutboundTransaction failed.\n", msg_prefix);
  Startd* d = Startd::theStartd;
  return d && !d->shutting_down ? RETRY : DEQUEUE;
}
