#include "JobResumeCommand.h"

#include "Startd.h"
#include "StartdLockGuards.h"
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
  StepLockGuard stepHold(*step, fn);
  int rc = step->unpreempt();
  stepHold.release();
  t.recordAcctingEvent(step, "preempt_end");
  if (rc != 0) t.vacate_order(step, nullptr);
  step->unref(fn);
}
