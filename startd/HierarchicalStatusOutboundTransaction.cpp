#include "HierarchicalStatusOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "HierarchicalStatusFailOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "sdo/ProtocolVersion.h"
#include "util/Debug.h"
#include "util/TimeText.h"

namespace {
constexpr DebugFlags D_HIER_ROUTE = D_COMMAND_TRACE | D_TRANSACTION;
}

HierarchicalStatusOutboundTransaction::HierarchicalStatusOutboundTransaction(StartdStep* step, int count,
                                                                             int max)
    : HierarchicalOutboundTransaction(HierarchicalStatusCmd, step, count, max) {
  msg_prefix = "H_STATUS_SEND";
  // Made under the status lock (or before the step is shared).
  ended_when_made = step->isTerminated();
}

HierarchicalStatusOutboundTransaction::~HierarchicalStatusOutboundTransaction() {
  // No prestarted starters wait for a RUNNING here, and the step keeps no
  // connections to its starter for reuse that a READY would stop.
  cleanupTerminatedStep();
}

void HierarchicalStatusOutboundTransaction::do_command() {
  beginHierarchicalMessage();
  string to = destinationName();
  dprintfx(D_HIER_ROUTE, "%s: Routing status to %s for step(%s), dispatched(%s).\n", msg_prefix, to.c_str(),
           step_id.c_str(), time_text(dispatch_time).c_str());
  // Receivers read the usages when the first pair is terminated; they are
  // this step's own (and its finished children's) only when this node's
  // own pair reports the end.
  bool usages = usagesOnWire();
  if (peerVersion() >= CV_VERSION_ROLLUP_USAGES && ss->accountingOn() && !firstStatus())
    dprintfx(D_ALWAYS, "%s: Machine not found in first entry of statusList for step(%s)\n", msg_prefix,
             step_id.c_str());
  if (!exchangeStatusList(usages, listsOwnEnd())) return;
  dprintfx(D_TRANSACTION, "%s: Acknowledgement(%d) received from %s for step(%s)\n", msg_prefix, ack,
           to.c_str(), step_id.c_str());
  if (ack == 99) {
    sendNumberOfNetworks();
  } else if (ack < 0) {
    dprintfx(D_ALWAYS,
             "%s: Startd(%s) does not recognize step(%s) Status will be sent to schedd(%s) instead\n",
             msg_prefix, to.c_str(), step_id.c_str(), schedd_node.c_str());
    sendFailureForm();
  }
}

int HierarchicalStatusOutboundTransaction::reInit(int) {
  if (schedd_node.empty()) {
    dprintfx(D_ALWAYS, "%s: Failed because schedd(%s) could not be located.\n", msg_prefix,
             schedd_node.c_str());
    clearCumulativeUsages();
    return REMOVE;
  }
  string to = destinationName();
  dprintfx(D_ALWAYS, "%s: Could not connect to startd(%s) Status will be sent to schedd(%s)\n", msg_prefix,
           to.c_str(), schedd_node.c_str());
  sendFailureForm();
  return REMOVE;
}

void HierarchicalStatusOutboundTransaction::sendFailureForm() {
  queueFailureForm(new HierarchicalStatusFailOutboundTransaction(ss, 0, 3),
                   "%s: Failed because schedd(%s) could not be located.\n");
}
