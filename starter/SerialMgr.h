// SerialMgr is the job manager of a serial (or Ridgeline) step: one master
// task on this node, started as the job's user once the setup road is done.
// It records the master task's pid from inside the child, signals only the
// master task's process group when the step is terminated, and sends the
// start-up mail with the step's executable and machine.
#pragma once

#include "JobMgr.h"

class SerialMgr : public JobMgr {
 public:
  explicit SerialMgr(Job* job) : JobMgr(job) {}

  int jobType() override { return 0; }
  void sendStartupMail() override;
  void initMasterTask() override;
  void updateTaskPids(int* pids, int count) override;
  int taskCompletes() override;
  void terminateTasks(int signal) override;
  void setCkptVars() override;
};
