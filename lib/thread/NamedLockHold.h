// NamedLockHold is the body of the daemons' scoped guards for their named
// lock functions (KmDaemon::lockScheddTree/unlockScheddTree and the like):
// it calls the owner's take function in its constructor and the give
// function in its destructor or at release(), with the same caller label,
// so that the lock's traces and log lines are those of the named functions.
// It carries no thread-safety attributes: each daemon wraps it in a small
// SCOPED_CAPABILITY guard that names the capability the functions take.
// The owner and the caller label must outlive the hold; one thread uses it.
#pragma once

#include "thread/ThreadSafety.h"

template <class Owner>
class NamedLockHold {
 public:
  using Op = void (Owner::*)(const char*);
  NamedLockHold(Owner& owner, Op take, Op give, const char* caller) NO_THREAD_SAFETY_ANALYSIS
      : owner_(owner),
        give_(give),
        caller_(caller) {
    (owner_.*take)(caller_);
  }
  ~NamedLockHold() { release(); }
  NamedLockHold(const NamedLockHold&) = delete;
  NamedLockHold& operator=(const NamedLockHold&) = delete;

  // Releases early; the destructor then does nothing.
  void release() NO_THREAD_SAFETY_ANALYSIS {
    if (!held_) return;
    held_ = false;
    (owner_.*give_)(caller_);
  }

 private:
  Owner& owner_;
  Op give_;
  const char* caller_;
  bool held_ = true;
};
