// QueuesGuard holds the resource manager's Queues lock for one scope: it
// takes it through ResMgrDaemon::lockQueues in its constructor and releases
// it through unlockQueues in its destructor or at release(), with the same
// caller label, so that the traces are those of the explicit calls. The
// daemon and the label must outlive the guard; one thread uses it.
#pragma once

#include "ResMgrDaemon.h"
#include "thread/NamedLockHold.h"

class SCOPED_CAPABILITY QueuesGuard {
 public:
  QueuesGuard(ResMgrDaemon& d, const char* caller) ACQUIRE(d.Queues)
      : hold_(d, &ResMgrDaemon::lockQueues, &ResMgrDaemon::unlockQueues, caller) {}
  ~QueuesGuard() RELEASE() {}
  void release() RELEASE() { hold_.release(); }

 private:
  NamedLockHold<ResMgrDaemon> hold_;
};
