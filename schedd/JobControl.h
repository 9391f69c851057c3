// JobControl carries the orders that change a queued or running job or step
// from outside: the owner's and the administrators' commands (cancel, hold
// and release, priority, modification, preempt, resume, idle) and the
// central manager's own decisions about the steps it placed (failed
// machines, a false dependency, a step to idle). One per daemon, owned by
// KmDaemon and reached through KmDaemon::jobControl(); the inbound
// transactions of these orders hand their decoded requests to it.
//
// Thread safety: called from transaction threads at the same time; the
// component keeps no state of its own between calls, so each call relies on
// the daemon's tree lock and on the step and job locks of the records it
// changes. Lock order: the job tree lock, then a job lock, then a step lock,
// as everywhere in the daemon; a function that needs a step lock says so in
// its attributes (REQUIRES(ss)).
// Failures: every entry answers what its caller sends back to the peer;
// none throws.
#pragma once

#include "thread/ThreadSafety.h"

class KmDaemon;

class JobControl {
 public:
  explicit JobControl(KmDaemon& d) : d_(d) {}
  JobControl(const JobControl&) = delete;
  JobControl& operator=(const JobControl&) = delete;

  KmDaemon& daemon() { return d_; }

 private:
  KmDaemon& d_;
};
