#include "HierarchicalAcctUpdateInboundTransaction.h"

#include "sdo/CvStream.h"
#include "util/Debug.h"

void HierarchicalAcctUpdateInboundTransaction::do_command() {
  stream->decode();
  if (!senderIsDaemon("HierarchicalAcctCmd")) {
    status = 0;
    return;
  }
  if (!rxStepId()) return;
  dprintfx(D_COMMAND_TRACE, "@@@ HierarchicalAcctUpdateInboundTransaction stepid %s\n", step_id.c_str());
  if (!locateStep()) return;
  releaseStep();
  if (!rxSkipRecord()) return;
  ack = -1;
  dprintfx(D_HIERARCHICAL, "%s: Accounting of step %s from %s goes to the scheduling daemon itself.\n",
           msg_prefix, step_id.c_str(), senderName());
  status = send_ack(ack);
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error sending acknowledgement for step %s.\n", msg_prefix, step_id.c_str());
}
