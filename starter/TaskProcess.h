// TaskProcess is the record of a process that runs a task instance of the
// step: the master task, a parallel slave task or the step's sshd. The task
// instance points back to the record while it runs (set by the manager that
// starts it); the record clears that pointer when it goes.
//
// Ownership: made and deleted by the job manager (taskExit); the task
// instance is the step's and is not owned.
// Thread safety: as StarterProcess (under the starter's Configuration lock).
// A readable output pipe is handed to the job manager (readPipeFromTask).
#pragma once

#include <cstdint>

#include "StarterProcess.h"

class TaskInstance;

using crid_t = int64_t;

class TaskProcess : public StarterProcess {
 public:
  TaskProcess(process_type type, JobMgr* mgr, TaskInstance* instance);
  ~TaskProcess() override;

  void readPipe() override;

  TaskInstance* task_inst;
  // The command text; empty for the master task.
  string task_cmd;
  crid_t _crid = -1;
};
