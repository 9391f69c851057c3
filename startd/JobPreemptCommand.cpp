#include "JobPreemptCommand.h"

void JobPreemptCommand::do_command() {
  if (!readStepId(step_id, "JOB_PREEMPT: Cannot read step_id\n") || !admitStepOrder("JobPreempt", step_id))
    return;
  leaveStepAsItIs("JOB_PREEMPT", "preemption", step_id);
}
