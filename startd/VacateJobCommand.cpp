/*
 * Answers a vacate order first and carries it out only once the answer and its end of record are
 * sent. Whether the step is in the table or only has a status file decides both the answer and the
 * action.
 */
#include "VacateJobCommand.h"

#include <unistd.h>

#include <cerrno>

#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"

void VacateJobCommand::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  if (!readStepId(sid, "VACATE_JOB: Can't receive sid\n")) return;
  Startd* d = Startd::theStartd;
  bool allowed = admitStepOrder("VacateJob", sid);
  StartdStep* step = allowed ? d->Starters.getEntry(sid) : nullptr;
  // An empty name means there is no file to test, so access is skipped and ended stays false.
  string file = allowed && !step ? d->terminatedStatusFile(sid) : string();
  bool ended = !file.empty() && access(file.c_str(), F_OK) == 0;
  int answer = step || ended ? 1 : -1;
  stream->encode();
  if (!stream->route(answer)) {
    dprintfx(D_ALWAYS, "VACATE_JOB: Job %s Can't send ack. errno = %d\n", sid.c_str(), errno);
    status = 0;
  } else if (!stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "VACATE_JOB: Job %s Cannot send ack. errno = %d\n", sid.c_str(), errno);
    status = 0;
  } else if (allowed) {
    dprintfx(D_TRANSACTION, "VACATE_JOB: Received vacate order for step %s.\n", sid.c_str());
    if (step) {
      d->Starters.vacate_order(step, nullptr);
    } else {
      dprintfx(D_ALWAYS, "VACATE_JOB: Step %s can not be found in the Starter table.\n", sid.c_str());
      if (ended) d->reconstruct_terminated_step(file.c_str(), 0, nullptr);
    }
  }
  // Reached on the failed sends too, because the reference from getEntry is held whatever became
  // of the answer.
  if (step) step->unref(fn);
}
