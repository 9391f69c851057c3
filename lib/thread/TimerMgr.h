// TimerMgr is the interface between Timer and whatever expires the timers.
// This base class is the manager of a process without timer threads: init,
// lock, unlock and cancelPost do nothing, ready() points Timer::select_timer
// at Timer::window_time for the select loop, and refetchTod() reads the system
// clock into Timer::tod.
//
// The framework installs its own multi-threaded manager (MULTI_TIMER_MGR) on
// the first use of a Timer: there init() starts the timer thread, lock() and
// unlock() take the manager's lock that guards every Timer's fields and the
// chain, ready() wakes the timer thread after the chain changed, and
// cancelPost(event), called with the lock held, waits until a post of event in
// progress on the timer thread has finished. That manager lives until the
// process exits. Managers are never deleted through this class (it has no
// virtual destructor).
#pragma once

class SynchronizationEvent;

class TimerMgr {
 public:
  enum timer_mgr_type { SINGLE_TIMER_MGR = 0, MULTI_TIMER_MGR = 1 };

  TimerMgr() : did_init(0) {}
  TimerMgr(const TimerMgr&) = delete;
  TimerMgr& operator=(const TimerMgr&) = delete;

  virtual void init() {}
  virtual void lock() {}
  virtual void unlock() {}
  virtual void ready();
  // REQUIRES (of a manager with a lock): lock() is held, since Timer::tod is
  // shared by all timers.
  virtual void refetchTod();
  virtual void cancelPost(SynchronizationEvent* event) {}

  int did_init;
};
