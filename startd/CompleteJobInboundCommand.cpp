/*
 * Looks a step up, first in the starter table and then as a status file on disk, answers with what
 * it found and acts on that same finding. The value in ack selects both the answer and the action.
 * A step found in the table is held by a reference from getEntry() until the last line.
 */
#include "CompleteJobInboundCommand.h"

#include <unistd.h>

#include <cerrno>

#include "sdo/CvStream.h"
#include "CompleteJobOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

void CompleteJobInboundCommand::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->decode();
  if (!stream->route(step_id) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "COMPLETE_JOB: Cannot read Step id. errno = %d\n", errno);
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ CompleteJob stepid %s\n", step_id.c_str());
  dprintfx(D_TRANSACTION, "COMPLETE_JOB: received transaction from schedd for step %s.\n", step_id.c_str());
  Startd* d = Startd::theStartd;
  bool allowed = senderIsDaemon("CompleteJob");
  StartdStep* step = allowed ? d->Starters.getEntry(step_id) : nullptr;
  // The file is looked for only when the table has no such step, so a live step is never answered
  // with 2.
  string file = allowed && !step ? d->terminatedStatusFile(step_id) : string();
  if (step) {
    ack = 1;
  } else if (!file.empty() && access(file.c_str(), F_OK) == 0) {
    ack = 2;
    dprintfx(D_ALWAYS, "COMPLETE_JOB: Step %s has already terminated.\n", step_id.c_str());
  } else {
    ack = 0;
    if (allowed)
      dprintfx(D_ALWAYS, "COMPLETE_JOB: Unable to locate job data for step %s.\n", step_id.c_str());
  }
  if (!(status = send_ack(ack)))
    dprintfx(D_ALWAYS, "COMPLETE_JOB: Job %s Cannot send ack. errno = %d\n", step_id.c_str(), errno);
  if (ack == 1) {
    // The step stays locked while the order is queued. The guard is released before unref() below,
    // because dropping the last reference could destroy the step while its lock is still held.
    StepLockGuard stepHold(*step, fn);
    step->enQueue(new CompleteJobOutboundTransaction(step));
    stepHold.release();
  } else if (ack == 2) {
    d->reconstruct_terminated_step(file.c_str(), 0, nullptr);
  }
  if (step) step->unref(fn);
}
