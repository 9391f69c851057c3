// MpichMgr is the job manager of an MPICH parallel step and of every
// starter in recovery mode. Only what a recovery needs is here so far: the
// kind of manager and the end of the step (the step's host file, when one
// was written, goes before the common end of JobMgr::cleanupJob). The
// parallel road (host list, task launch, task status exchange) is not part
// of this program yet.
// Ownership and thread safety: as JobMgr.
#pragma once

#include "JobMgr.h"
#include "util/String.h"

class MpichMgr : public JobMgr {
 public:
  explicit MpichMgr(Job* job) : JobMgr(job) {}

  // The kind of manager: an MPICH parallel step (SerialMgr: 0).
  int jobType() override { return 2; }
  // Removes the host file (when one was written), then the common end.
  void cleanupJob() override;

  // The step's host file ("" while none was written).
  string _machineFileName;
};
