// SemaphoreGuard holds a Semaphore that is taken without traces (a leaf
// lock whose holds were never logged) for one scope: exclusively with
// SemaphoreGuard::WRITE, shared with SemaphoreGuard::READ, released in the
// destructor or at release(). The semaphore must outlive the guard.
// Thread-safe as the Semaphore is; a guard itself belongs to one thread.
#pragma once

#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"

class SCOPED_CAPABILITY SemaphoreGuard {
 public:
  struct WriteMode {};
  struct ReadMode {};
  static constexpr WriteMode WRITE{};
  static constexpr ReadMode READ{};

  // p() and pr() carry no attributes (see Semaphore.h): the hold is the
  // guard's, as its constructors declare.
  SemaphoreGuard(Semaphore& sem, WriteMode) ACQUIRE(sem) NO_THREAD_SAFETY_ANALYSIS : sem_(sem) { sem_.p(); }
  SemaphoreGuard(Semaphore& sem, ReadMode) ACQUIRE_SHARED(sem) NO_THREAD_SAFETY_ANALYSIS : sem_(sem) {
    sem_.pr();
  }
  ~SemaphoreGuard() RELEASE() NO_THREAD_SAFETY_ANALYSIS { release(); }
  SemaphoreGuard(const SemaphoreGuard&) = delete;
  SemaphoreGuard& operator=(const SemaphoreGuard&) = delete;

  // Releases early; the destructor then does nothing.
  void release() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (!held_) return;
    held_ = false;
    sem_.v();
  }

 private:
  Semaphore& sem_;
  bool held_ = true;
};
