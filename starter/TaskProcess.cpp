#include "TaskProcess.h"

#include "job/TaskInstance.h"
#include "JobMgr.h"

TaskProcess::TaskProcess(process_type type, JobMgr* mgr, TaskInstance* instance)
    : StarterProcess(type, mgr), task_inst(instance) {}

TaskProcess::~TaskProcess() {
  // The instance may already run another process; only a pointer to this
  // record is cleared.
  if (task_inst && task_inst->process() == this) task_inst->process(nullptr);
}

void TaskProcess::readPipe() {
  if (job_mgr) job_mgr->readPipeFromTask(this);
}
