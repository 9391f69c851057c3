// ScheddJob is the scheduling daemon's record of one job: the KmJob (one job
// reference held), the number of its steps and how many of them have ended.
//
// Ownership: reference counted (get_jobRef/rel_jobRef, traced; the framework
// count get_ref/rel_ref underneath); the release that takes the count to 0
// deletes the record, which drops its job reference. Holders: the daemon's
// job tree, each ScheddStep of the job (schedd_job), each lookup (findJob).
// Locks: Lock/ShareLock/UnLock take the KmJob's own job lock ("Lock for Job
// %s"), which comes before the lock of any of its steps;
// completedStepCount_lock and the reference lock are leaves.
#pragma once

#include <memory>

#include "HeartbeatTimer.h"
#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"
#include "util/RefCount.h"
#include "util/String.h"

class KmJob;

// The record is the job lock's capability in the lock analysis.
class CAPABILITY("job lock") ScheddJob : public RefCounted {
 public:
  // Takes one reference on job; stepCount is the size of its step list.
  explicit ScheddJob(KmJob* job);
  ~ScheddJob() override;

  void get_jobRef(const char* label);
  // May delete the record; the caller must not use it afterwards unless it
  // holds another reference.
  void rel_jobRef(const char* label);

  // The job lock. On a record without a job they log and do nothing.
  void Lock(const char* label) ACQUIRE();
  void ShareLock(const char* label) ACQUIRE_SHARED();
  void UnLock(const char* label) RELEASE_GENERIC();

  // Counts one more ended step and answers how many have not ended.
  int incrementCompletedCount();
  // A recurring job starts over: no step has ended, queued now, not
  // completed.
  void restoreJobToIdle();

  // The job's id text, empty without a job.
  const string& jobId() const;

  // Stops the heartbeat, if any, and returns once no beat runs; it stays
  // stopped. Never called from the heartbeat's own beat.
  void stopHeartbeat();

  KmJob* _job;
  int stepCount = 0;
  int completedStepCount = 0;
  int receivedComplete = 0;
  // Null for a batch job and a job with checkpointing.
  std::unique_ptr<HeartbeatTimer> heartbeat_timer;

 private:
  Semaphore completedStepCount_lock{1, 0, Semaphore::SEM_DEFAULT};
};
