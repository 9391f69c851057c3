/*
 * Compares the dispatch time the sender names with the one recorded here, answers 0, 1 or 2, and
 * acts on the result only after the answer was sent. The terminated status file is consulted only
 * when the table has no such step.
 */
#include "VerifyJobCommand.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "sdo/CvStream.h"
#include "spool/StatusFile.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "util/TimeText.h"
#include "StartdLockGuards.h"

void VerifyJobCommand::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  if (!readStepId(step_id, "VERIFY_JOB: Cannot read step id\n", false)) return;
  int dispatch = 0;
  if (!stream->route(dispatch) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "VERIFY_JOB: Cannot read dispatch time for step %s\n", step_id.c_str());
    status = 0;
    return;
  }
  Startd* d = Startd::theStartd;
  bool allowed = admitStepOrder("VerifyJob", step_id);
  StartdStep* step = allowed ? d->Starters.getEntry(step_id) : nullptr;
  string file;
  int answer = 0;
  bool other_dispatch = false;
  if (step) {
    // The id alone does not identify a run: a step here dispatched at 1000, asked about with 2000,
    // sets other_dispatch and keeps answer 0.
    if (static_cast<int>(step->dispatchTime()) == dispatch)
      answer = 1;
    else
      other_dispatch = true;
  } else if (allowed) {
    file = d->terminatedStatusFile(step_id);
    if (!file.empty() && access(file.c_str(), F_OK) == 0) {
      StatusFile old(StatusFile::by_path, file);
      int64_t when = 0;
      // A file that yields no dispatch time, or a different one, leaves answer 0, so another run's
      // final status is not sent for this one.
      if (old.restore(StatusFile::DISPATCH_TIME, when) == StatusFile::STATUS_FILE_OK && when == dispatch)
        answer = 2;
    }
  }
  if (!(status = send_ack(answer))) {
    dprintfx(D_ALWAYS, "VERIFY_JOB: Job %s Cannot send ack. errno = %d\n", step_id.c_str(), errno);
  } else if (answer == 1) {
    StatusLockGuard statusHold(*step, fn);
    step->processStatus();
    statusHold.release();
  } else if (answer == 2) {
    d->reconstruct_terminated_step(file.c_str(), 0, nullptr);
  } else if (allowed) {
    dprintfx(D_TRANSACTION, "VERIFY_JOB: Step %s (dispatched at %s) not found.\n", step_id.c_str(),
             time_text(static_cast<time_t>(dispatch)).c_str());
    // The run held here is not the one the sender means, so it is ended by id; the reference from
    // getEntry is dropped only afterwards.
    if (other_dispatch) d->Starters.terminate_job(0, step_id, nullptr);
  }
  if (step) step->unref(fn);
}
