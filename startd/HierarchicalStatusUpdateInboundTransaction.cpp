#include "HierarchicalStatusUpdateInboundTransaction.h"

#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "util/TimeText.h"

namespace {
string time_or_unknown(time_t t) { return t ? time_text(t) : string("UNKNOWN"); }
}  // namespace

void HierarchicalStatusUpdateInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->decode();
  if (!senderIsDaemon("HierarchicalStatusCmd")) {
    status = 0;
    return;
  }
  if (!rxStepId()) return;
  dprintfx(D_COMMAND_TRACE, "@@@ HierarchicalStatusUpdateInboundTransaction stepid %s\n", step_id.c_str());
  // A step this node does not know gets no answer: the child's send fails
  // and goes to the scheduling daemon.
  if (!rxDispatchTime() || !locateStep()) return;
  StartdStep& step = *ss;
  // The sender is who the connection says it is; a report counts only from
  // one of the step's direct children.
  const PeerIdentity* peer = peerIdentity();
  const string sender = peer && peer->authenticated ? peer->host : string();
  bool read = rxStatusList() != 0;
  bool examined = false;
  bool ended = false;
  if (read) {
    if (dispatch_time != 0 && dispatch_time != step.dispatchTime()) {
      dprintfx(D_ALWAYS,
               "%s: The transaction dispatch time (%s) does not match the step dispatch time (%s), for step %s.\n",
               msg_prefix, time_or_unknown(dispatch_time).c_str(), time_or_unknown(step.dispatchTime()).c_str(),
               step_id.c_str());
      ack = -1;
    } else {
      ChildrenStatusGuard childrenHold(step, fn);
      AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
      if (CvMachine* m = statusList.attrUiList().next(c)) {
        Status* first = statusList.attribute(c);
        examined = true;
        ended = first && first->isTerminated();
        if (first && (step._send_status_hier == 1 || step._expt_state == Status::STATE_UNINITIALIZED || ended ||
                      first->state() == step._expt_state)) {
          dprintfx(D_HIERARCHICAL, "%s: Valid status(%s) was received from machine(%s) for step(%s).\n", msg_prefix,
                   first->stateName(), m->name(), step_id.c_str());
          ack = 1;
        } else {
          dprintfx(D_ALWAYS, "%s: Received invalid status for step %s\n", msg_prefix, step_id.c_str());
          ack = -1;
        }
      }
      if (ack > 0 && !step.isDirectChild(sender)) {
        dprintfx(D_ALWAYS, "%s: Status of step %s from %s is refused: %s is not a child of this node.\n",
                 msg_prefix, step_id.c_str(), senderName(), sender.empty() ? "an unknown peer" : sender.c_str());
        ack = -1;
      }
    }
  }
  // The rest of the record: the usages of a finished step at the versions
  // that send them, then its end.
  const int oldest = step.getOldestCVVersion();
  const bool usages = read && examined && ended && oldest >= CV_VERSION_ROLLUP_USAGES && step.accountingOn();
  if (read && usages) read = rxCumulativeUsages() != 0;
  if (read) read = rxSkipRecord() != 0;
  if (!read) ack = -1;
  if (ack > 0) {
    // A finished child's usages add to the children's totals, kept apart
    // from this node's own, whether or not the step has ended here. The
    // report may send the cycle, which reads the step's status: the status
    // lock first.
    bool add = usages;
    StatusLockGuard statusHold(step, fn);
    ChildrenStatusGuard childrenHold(step, fn);
    if (!step.takeChildReport(sender, statusList, add ? &stepUsage : nullptr, add ? &starterUsage : nullptr,
                              msg_prefix))
      ack = -1;
  }
  stream->encode();
  status = send_ack(ack);
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error sending acknowledgement for step %s.\n", msg_prefix, step_id.c_str());
  releaseStep();
  dprintfx(D_COMMAND_TRACE, "HierarchicalStatusUpdateInboundTransaction completed for %s.\n", step_id.c_str());
}
