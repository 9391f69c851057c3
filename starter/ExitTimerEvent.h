// ExitTimerEvent is the event of the job manager's exit timer: when the
// timer runs out the manager kills what is left of the step (killStep).
// CkptTimerEvent is the checkpoint timer's event and does nothing.
// Ownership: both belong to the job manager and point back to it.
// Thread safety: the timer thread posts the event; killStep runs later on a
// thread of its own under the starter's Configuration lock (a timer that is
// cancelled while the lock is held must not wait for the lock). The event
// goes with the manager, under the lock; a kill not begun by then is
// dropped.
#pragma once

#include "LockedDispatch.h"
#include "thread/Semaphore.h"

class JobMgr;

class ExitTimerEvent : public SynchronizationEvent {
 public:
  void post_ready() override;
  JobMgr* job_mgr = nullptr;

 private:
  LockedDispatch kill_;
};

class CkptTimerEvent : public SynchronizationEvent {
 public:
  void post_ready() override {}
  JobMgr* job_mgr = nullptr;
};
