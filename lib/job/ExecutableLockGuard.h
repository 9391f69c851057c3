// ExecutableLockGuard holds a step's executable lock (Step::executableLock,
// executableShareLock, executableUnLock) for a scope: READ while the spooled
// executable is read and sent, WRITE while it is removed. It takes and gives
// the lock through the step's named, traced functions with the caller's
// label. The step and the label must outlive the guard; a guard belongs to
// one thread.
#pragma once

#include "job/Step.h"
#include "thread/LockTrace.h"
#include "thread/NamedLockHold.h"

class SCOPED_CAPABILITY ExecutableLockGuard {
 public:
  ExecutableLockGuard(Step& s, TracedLock::WriteMode, const char* caller) ACQUIRE(s._executable_lock)
      : hold_(s, &Step::executableLock, &Step::executableUnLock, caller) {}
  ExecutableLockGuard(Step& s, TracedLock::ReadMode, const char* caller) ACQUIRE_SHARED(s._executable_lock)
      : hold_(s, &Step::executableShareLock, &Step::executableUnLock, caller) {}
  ~ExecutableLockGuard() RELEASE() {}
  void release() RELEASE() { hold_.release(); }

 private:
  NamedLockHold<Step> hold_;
};
