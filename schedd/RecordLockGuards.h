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

// The body of both guards: the record's take function in the constructor,
// its give function at release(). A null record, or a take skipped, holds
// nothing. It carries no attributes; the guards below name the capability.
template <class Record>
class RecordHold {
 public:
  using Op = void (Record::*)(const char*);
  RecordHold(Record* r, Op take, Op give, const char* caller, bool skip = false) NO_THREAD_SAFETY_ANALYSIS
      : r_(r),
        give_(give),
        caller_(caller) {
    if (!r_ || skip) return;
    (r_->*take)(caller_);
    held_ = true;
  }
  ~RecordHold() { release(); }
  RecordHold(const RecordHold&) = delete;
  RecordHold& operator=(const RecordHold&) = delete;
  void release() NO_THREAD_SAFETY_ANALYSIS {
    if (!held_) return;
    held_ = false;
    (r_->*give_)(caller_);
  }

 private:
  Record* r_;
  Op give_;
  const char* caller_;
  bool held_ = false;
};

class SCOPED_CAPABILITY StepLockGuard {
 public:
  enum UnlessHeld { UNLESS_HELD };
  StepLockGuard(ScheddStep* s, TracedLock::WriteMode, const char* caller) ACQUIRE(s)
      : hold_(s, &ScheddStep::Lock, &ScheddStep::UnLock, caller) {}
  StepLockGuard(ScheddStep* s, TracedLock::ReadMode, const char* caller) ACQUIRE_SHARED(s)
      : hold_(s, &ScheddStep::ShareLock, &ScheddStep::UnLock, caller) {}
  StepLockGuard(ScheddStep* s, TracedLock::WriteMode, UnlessHeld, const char* caller) ACQUIRE(s)
      : hold_(s, &ScheddStep::Lock, &ScheddStep::UnLock, caller, heldHere(s)) {}
  StepLockGuard(ScheddStep* s, TracedLock::ReadMode, UnlessHeld, const char* caller) ACQUIRE_SHARED(s)
      : hold_(s, &ScheddStep::ShareLock, &ScheddStep::UnLock, caller, heldHere(s)) {}
  ~StepLockGuard() RELEASE() {}
  // Gives the lock back early; the destructor then does nothing.
  void release() RELEASE() { hold_.release(); }

 private:
  // Whether UNLESS_HELD takes nothing: no step, or the calling thread is
  // the step's write-lock holder.
  static bool heldHere(ScheddStep* s);
  RecordHold<ScheddStep> hold_;
};

class SCOPED_CAPABILITY JobLockGuard {
 public:
  JobLockGuard(ScheddJob* j, TracedLock::WriteMode, const char* caller) ACQUIRE(j)
      : hold_(j, &ScheddJob::Lock, &ScheddJob::UnLock, caller) {}
  JobLockGuard(ScheddJob* j, TracedLock::ReadMode, const char* caller) ACQUIRE_SHARED(j)
      : hold_(j, &ScheddJob::ShareLock, &ScheddJob::UnLock, caller) {}
  ~JobLockGuard() RELEASE() {}
  void release() RELEASE() { hold_.release(); }

 private:
  RecordHold<ScheddJob> hold_;
};
