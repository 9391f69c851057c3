// Scoped guards for the locks of the daemon's job and step records: the step
// lock (ScheddStep::Lock/ShareLock/UnLock) and the job lock (ScheddJob's).
// Each takes its lock in the constructor and gives it back in the destructor
// or at release(), with the caller's label, so the traces are those of the
// explicit calls. A null record holds nothing: the guard may be made on a
// lookup's result before it is tested, and the caller then does not touch
// the record. The record and the label must outlive the guard; a guard
// belongs to one thread and is neither copied nor moved.
//
// StepLockGuard with UNLESS_HELD takes the step lock only when the calling
// thread is not the step's write-lock holder already (an order of the step
// purged on the thread that holds its lock); either way the step is held,
// in the mode asked for or stronger, while the guard lives.
#pragma once

#include "ScheddJob.h"
#include "ScheddStep.h"
#include "thread/LockTrace.h"

class SCOPED_CAPABILITY StepLockGuard {
 public:
  enum UnlessHeld { UNLESS_HELD };
  StepLockGuard(ScheddStep* s, TracedLock::WriteMode, const char* caller) ACQUIRE(s);
  StepLockGuard(ScheddStep* s, TracedLock::ReadMode, const char* caller) ACQUIRE_SHARED(s);
  StepLockGuard(ScheddStep* s, TracedLock::WriteMode, UnlessHeld, const char* caller) ACQUIRE(s);
  StepLockGuard(ScheddStep* s, TracedLock::ReadMode, UnlessHeld, const char* caller) ACQUIRE_SHARED(s);
  ~StepLockGuard() RELEASE();
  StepLockGuard(const StepLockGuard&) = delete;
  StepLockGuard& operator=(const StepLockGuard&) = delete;
  // Gives the lock back early; the destructor then does nothing.
  void release() RELEASE();

 private:
  ScheddStep* s_;
  const char* caller_;
  bool held_ = false;
};

class SCOPED_CAPABILITY JobLockGuard {
 public:
  JobLockGuard(ScheddJob* j, TracedLock::WriteMode, const char* caller) ACQUIRE(j);
  JobLockGuard(ScheddJob* j, TracedLock::ReadMode, const char* caller) ACQUIRE_SHARED(j);
  ~JobLockGuard() RELEASE();
  JobLockGuard(const JobLockGuard&) = delete;
  JobLockGuard& operator=(const JobLockGuard&) = delete;
  void release() RELEASE();

 private:
  ScheddJob* j_;
  const char* caller_;
  bool held_ = false;
};
