/*
 * Sends a step's accounting list once and, when that does not succeed, passes a copy to a failure
 * form bound for the scheduling daemon. A refusal is noticed in do_command and a broken exchange
 * in reInit, and both end in sendFailureForm. Without a scheduling daemon host neither path makes
 * a form.
 */
#include "HierarchicalAcctOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "HierarchicalAcctFailOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"

namespace {
constexpr DebugFlags D_HIER_ROUTE = D_COMMAND_TRACE | D_TRANSACTION;
constexpr const char* kNoSchedd = "%s: Failed because schedd(%s) could not be located\n";
}  // namespace

HierarchicalAcctOutboundTransaction::HierarchicalAcctOutboundTransaction(StartdStep* step, int count, int max)
    : HierarchicalOutboundTransaction(HierarchicalAcctCmd, step, count, max) {
  msg_prefix = "H_ACCT_SEND";
}

void HierarchicalAcctOutboundTransaction::do_command() {
  beginHierarchicalMessage();
  if (!exchangeAcctList()) return;
  string to = destinationName();
  dprintfx(D_HIER_ROUTE, "%s: Acknowledgement(%d) received from %s for step(%s).\n", msg_prefix, ack,
           to.c_str(), step_id.c_str());
  // A negative ack comes from an exchange that itself worked, so the list must be passed on here
  // and not left to reInit.
  if (ack >= 0) return;
  if (schedd_node.empty()) {
    dprintfx(D_ALWAYS, kNoSchedd, msg_prefix, schedd_node.c_str());
    return;
  }
  dprintfx(D_ALWAYS, "%s: Startd(%s) does not recognize step(%s). Sending accounting to schedd(%s)\n",
           msg_prefix, to.c_str(), step_id.c_str(), schedd_node.c_str());
  sendFailureForm();
}

int HierarchicalAcctOutboundTransaction::reInit(int) {
  dprintfx(D_ALWAYS, "%s: HierarchicalAcctOutboundTransaction failed.\n", msg_prefix);
  if (schedd_node.empty()) {
    dprintfx(D_ALWAYS, kNoSchedd, msg_prefix, schedd_node.c_str());
    return REMOVE;
  }
  string to = destinationName();
  dprintfx(D_TRANSACTION, "%s: Failed to send accting to startd(%s) will send to schedd(%s)\n", msg_prefix,
           to.c_str(), schedd_node.c_str());
  sendFailureForm();
  // The form now carries the list, and sending this one again could deliver the same accounting
  // twice.
  return REMOVE;
}

void HierarchicalAcctOutboundTransaction::sendFailureForm() {
  queueFailureForm(new HierarchicalAcctFailOutboundTransaction(ss, 0, 3), kNoSchedd);
}
