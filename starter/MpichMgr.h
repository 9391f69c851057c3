// MpichMgr is the job manager of an MPICH parallel step and of every
// starter in recovery mode. So far it is a ParallelMgr under another kind:
// the setup road up to READY, the master task and the end of the step
// (which removes the host file) are ParallelMgr's. The MPICH exchange
// between the nodes' starters (task status, master port) is not part of
// this program yet.
// Ownership and thread safety: as JobMgr.
#pragma once

#include "ParallelMgr.h"

class MpichMgr : public ParallelMgr {
 public:
  explicit MpichMgr(Job* job) : ParallelMgr(job) {}

  // The kind of manager: an MPICH parallel step (SerialMgr: 0).
  int jobType() override { return 2; }
};
