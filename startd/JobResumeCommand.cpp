/*
 * Checks and looks up the step named in a resume order, then leaves the resuming and recording to
 * resume_and_record.
 */
#include "JobResumeCommand.h"

#include "PreemptOrders.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"

void JobResumeCommand::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  if (!readStepId(step_id, "JOB_RESUME: Cannot read step_id\n") || !admitStepOrder("JobResume", step_id))
    return;
  StarterTable& t = Startd::theStartd->Starters;
  StartdStep* step = t.getEntry(step_id);
  if (!step) {
    dprintfx(D_ALWAYS, "JOB_RESUME: Unable to locate job data for step %s.\n", step_id.c_str());
    return;
  }
  dprintfx(D_TRANSACTION, "JOB_RESUME: received resume order for %s\n", step_id.c_str());
  resume_and_record(*step, fn);
  // Gives back the reference from getEntry; the earlier returns hold no step and owe none.
  step->unref(fn);
}
