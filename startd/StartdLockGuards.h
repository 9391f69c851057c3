// Scoped guards for the execution daemon's named locks: each takes its lock
// through the named, traced function of Startd, StartdStep or StartdMachine
// in its constructor and releases it through the named unlock function in
// its destructor or at release(), with the same caller label, so that the
// traces are those of the explicit calls. The owner and the label must
// outlive the guard; a guard belongs to one thread. A lock taken in one
// function and released in another stays with the named functions.
#pragma once

#include "Startd.h"
#include "StartdMachine.h"
#include "StartdStep.h"
#include "thread/LockTrace.h"
#include "thread/NamedLockHold.h"

// The daemon's shutdown lock: READ while a start is handled, WRITE while
// shutting down.
class SCOPED_CAPABILITY ShutdownGuard {
 public:
  ShutdownGuard(Startd& d, TracedLock::WriteMode, const char* caller) ACQUIRE(d.shutdown_lock)
      : hold_(d, &Startd::shutdownLock, &Startd::shutdownUnLock, caller) {}
  ShutdownGuard(Startd& d, TracedLock::ReadMode, const char* caller) ACQUIRE_SHARED(d.shutdown_lock)
      : hold_(d, &Startd::shutdownShareLock, &Startd::shutdownUnLock, caller) {}
  ~ShutdownGuard() RELEASE() {}
  void release() RELEASE() { hold_.release(); }

 private:
  NamedLockHold<Startd> hold_;
};

// The step lock of a StartdStep (stepLock/stepUnLock).
class SCOPED_CAPABILITY StepLockGuard {
 public:
  StepLockGuard(StartdStep& s, const char* caller) ACQUIRE(s.step_lock)
      : hold_(s, &StartdStep::stepLock, &StartdStep::stepUnLock, caller) {}
  ~StepLockGuard() RELEASE() {}
  void release() RELEASE() { hold_.release(); }

 private:
  NamedLockHold<StartdStep> hold_;
};

// The status lock of a StartdStep (statusLock/statusUnLock).
class SCOPED_CAPABILITY StatusLockGuard {
 public:
  StatusLockGuard(StartdStep& s, const char* caller) ACQUIRE(s._statusLock)
      : hold_(s, &StartdStep::statusLock, &StartdStep::statusUnLock, caller) {}
  ~StatusLockGuard() RELEASE() {}
  void release() RELEASE() { hold_.release(); }

 private:
  NamedLockHold<StartdStep> hold_;
};

// The children-status lock of a StartdStep.
class SCOPED_CAPABILITY ChildrenStatusGuard {
 public:
  ChildrenStatusGuard(StartdStep& s, const char* caller) ACQUIRE(s._childrenStatusLock)
      : hold_(s, &StartdStep::childrenStatusLock, &StartdStep::childrenStatusUnLock, caller) {}
  ~ChildrenStatusGuard() RELEASE() {}
  void release() RELEASE() { hold_.release(); }

 private:
  NamedLockHold<StartdStep> hold_;
};

// The record lock of a StartdMachine (lock/unlock).
class SCOPED_CAPABILITY MachineLockGuard {
 public:
  MachineLockGuard(StartdMachine& m, const char* caller) ACQUIRE(m.recordLock())
      : hold_(m, &StartdMachine::lock, &StartdMachine::unlock, caller) {}
  ~MachineLockGuard() RELEASE() {}
  void release() RELEASE() { hold_.release(); }

 private:
  NamedLockHold<StartdMachine> hold_;
};

// The cumulative usage lock of a StartdStep (usageLock/usageUnLock): WRITE
// to change the cumulative usages, READ to send them.
class SCOPED_CAPABILITY UsageGuard {
 public:
  UsageGuard(StartdStep& s, TracedLock::WriteMode, const char* caller) ACQUIRE(s._usageLock)
      : s_(s), caller_(caller) {
    s_.usageLock(true, caller_);
  }
  UsageGuard(StartdStep& s, TracedLock::ReadMode, const char* caller) ACQUIRE_SHARED(s._usageLock)
      : s_(s), caller_(caller) {
    s_.usageLock(false, caller_);
  }
  ~UsageGuard() RELEASE() { release(); }
  UsageGuard(const UsageGuard&) = delete;
  UsageGuard& operator=(const UsageGuard&) = delete;
  // Releases early; the destructor then does nothing.
  void release() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (!held_) return;
    held_ = false;
    s_.usageUnLock(caller_);
  }

 private:
  StartdStep& s_;
  const char* caller_;
  bool held_ = true;
};
