/*
 * Reads a child's accounting report completely, answers it, and only then merges it into the step.
 * The step reference taken by locateStep spans the child test, the answer and the merge, and is
 * given back at the end.
 */
#include "HierarchicalAcctUpdateInboundTransaction.h"

#include "sdo/CvStream.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "util/Debug.h"

void HierarchicalAcctUpdateInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->decode();
  if (!senderIsDaemon("HierarchicalAcctCmd")) {
    status = 0;
    return;
  }
  if (!rxStepId()) return;
  dprintfx(D_COMMAND_TRACE, "@@@ HierarchicalAcctUpdateInboundTransaction stepid %s\n", step_id.c_str());
  if (!rxStatusList() || !rxSkipRecord()) return;
  // The machine of the connection is the authenticated peer's.
  const string child(senderName());
  locateStep();
  if (ss && !ss->isTreeChild(child)) {
    dprintfx(D_ALWAYS, "%s: Accounting update for step(%s) from (%s) refused: it is not a child of this node.\n",
             msg_prefix, step_id.c_str(), child.c_str());
    // Overrides the 1 that locateStep stored on finding the step.
    ack = -1;
  }
  status = send_ack(ack);
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error sending acknowledgement for step %s.\n", msg_prefix, step_id.c_str());
  // ack is 1 only if locateStep set ss and the child test passed, so ss can be dereferenced in
  // this block.
  if (ack > 0) {
    dprintfx(D_TRANSACTION | D_HIERARCHICAL, "%s: Accounting update for step(%s) received from (%s).\n", msg_prefix,
             step_id.c_str(), child.c_str());
    ChildrenStatusGuard childrenHold(*ss, fn);
    ss->acctFromChild(msg_prefix, child, statusList);
  }
  releaseStep();
}
