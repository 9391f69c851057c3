// SchedulerRegistrationsGuard holds a SchedulerRegistrationManager's lock
// ("scheduler_registrations") for one scope: it takes it through the
// manager's lock(label, function) in its constructor and releases it
// through unlock(label, function) in its destructor or at release(), with
// the same label and function, so that the traces are those of the
// explicit calls. The manager and both texts must outlive the guard; one
// thread uses it.
#pragma once

#include "api/common/SchedulerRegistrationManager.h"
#include "thread/ThreadSafety.h"

class SCOPED_CAPABILITY SchedulerRegistrationsGuard {
 public:
  SchedulerRegistrationsGuard(SchedulerRegistrationManager& m, const char* label, const char* function)
      ACQUIRE(m.lock_) NO_THREAD_SAFETY_ANALYSIS : m_(m),
                                                   label_(label),
                                                   function_(function) {
    m_.lock(label_, function_);
  }
  ~SchedulerRegistrationsGuard() RELEASE() NO_THREAD_SAFETY_ANALYSIS { release(); }
  SchedulerRegistrationsGuard(const SchedulerRegistrationsGuard&) = delete;
  SchedulerRegistrationsGuard& operator=(const SchedulerRegistrationsGuard&) = delete;

  // Releases early; the destructor then does nothing.
  void release() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (!held_) return;
    held_ = false;
    m_.unlock(label_, function_);
  }

 private:
  SchedulerRegistrationManager& m_;
  const char* label_;
  const char* function_;
  bool held_ = true;
};
