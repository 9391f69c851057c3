#include "RecordLockGuards.h"

#include "KmStep.h"
#include "thread/Thread.h"

// The bodies take and give the record's lock through its named functions,
// which the analysis follows at the guard's attributes.

StepLockGuard::StepLockGuard(ScheddStep* s, TracedLock::WriteMode, const char* caller) NO_THREAD_SAFETY_ANALYSIS
    : s_(s),
      caller_(caller) {
  if (!s_) return;
  s_->Lock(caller_);
  held_ = true;
}

StepLockGuard::StepLockGuard(ScheddStep* s, TracedLock::ReadMode, const char* caller) NO_THREAD_SAFETY_ANALYSIS
    : s_(s),
      caller_(caller) {
  if (!s_) return;
  s_->ShareLock(caller_);
  held_ = true;
}

StepLockGuard::StepLockGuard(ScheddStep* s, TracedLock::WriteMode, UnlessHeld, const char* caller)
    NO_THREAD_SAFETY_ANALYSIS : s_(s),
                                caller_(caller) {
  if (!s_ || !s_->step) return;
  Thread* self = Thread::getThread();
  if (self && s_->step->writeLockHolder() == self->number()) return;
  s_->Lock(caller_);
  held_ = true;
}

StepLockGuard::StepLockGuard(ScheddStep* s, TracedLock::ReadMode, UnlessHeld, const char* caller)
    NO_THREAD_SAFETY_ANALYSIS : s_(s),
                                caller_(caller) {
  if (!s_ || !s_->step) return;
  Thread* self = Thread::getThread();
  if (self && s_->step->writeLockHolder() == self->number()) return;
  s_->ShareLock(caller_);
  held_ = true;
}

StepLockGuard::~StepLockGuard() { release(); }

void StepLockGuard::release() NO_THREAD_SAFETY_ANALYSIS {
  if (!held_) return;
  held_ = false;
  s_->UnLock(caller_);
}

JobLockGuard::JobLockGuard(ScheddJob* j, TracedLock::WriteMode, const char* caller) NO_THREAD_SAFETY_ANALYSIS
    : j_(j),
      caller_(caller) {
  if (!j_) return;
  j_->Lock(caller_);
  held_ = true;
}

JobLockGuard::JobLockGuard(ScheddJob* j, TracedLock::ReadMode, const char* caller) NO_THREAD_SAFETY_ANALYSIS
    : j_(j),
      caller_(caller) {
  if (!j_) return;
  j_->ShareLock(caller_);
  held_ = true;
}

JobLockGuard::~JobLockGuard() { release(); }

void JobLockGuard::release() NO_THREAD_SAFETY_ANALYSIS {
  if (!held_) return;
  held_ = false;
  j_->UnLock(caller_);
}
