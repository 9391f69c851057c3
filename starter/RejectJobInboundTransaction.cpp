/*
 * Passes the daemon's reject order to the job manager in three steps: read the message,
 * acknowledge, reject.
 */
#include "RejectJobInboundTransaction.h"

#include <cerrno>

#include "job/Status.h"
#include "JobMgr.h"
#include "Starter.h"
#include "util/Debug.h"

void RejectJobInboundTransaction::do_command() {
  dprintfx(D_FULLDEBUG, "%s Receiving RejectJobCmd from Startd.\n", Starter::step_id);
  stream->decode();
  // The step is rejected with whatever text could be read.
  if (!stream->route(error_msg) || !stream->skiprecord())
    dprintfx(D_ALWAYS, "%s Could not receive error_msg from Startd, errno=%d.\n", Starter::step_id, errno);
  stream->encode();
  // If the acknowledgement fails, the method returns before the job manager is called, so the step
  // is not rejected by this order.
  if (!send_ack(1)) {
    dprintfx(D_ALWAYS, "%s: %s could not send acknowledgement.\n", __PRETTY_FUNCTION__, Starter::step_id);
    status = 0;
    return;
  }
  Starter* st = Starter::theStarter;
  JobMgr* m = st ? st->job_mgr : nullptr;
  if (!m) {
    dprintfx(D_ALWAYS, "%s No job manager: the reject order is ignored.\n", Starter::step_id);
    return;
  }
  m->rejectjobStep(error_msg, Status::STATE_REJECTED);
}
