#include "JobResumeCommand.h"

void JobResumeCommand::do_command() {
  if (!readStepId(step_id, "JOB_RESUME: Cannot read step_id\n") || !admitStepOrder("JobResume", step_id))
    return;
  leaveStepAsItIs("JOB_RESUME", "resume", step_id);
}
