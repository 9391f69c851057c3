// IntervalTimer is the base of the periodic timers: a subclass supplies
// IntervalAction(), which runs once per interval. update_interval(ms) with a
// positive interval (re)starts the period from now, 0 (or a negative value)
// stops it; wakeup() runs the action at once, also on a stopped timer, and the
// period then counts from the end of that run.
//
// Working: the timer's Timer posts the timer (post_ready) when the interval
// has passed, which only releases the "interval timer synch" semaphore. The
// action runs on the timer's own thread, a plain internal thread started by
// the first positive update_interval or wakeup, which waits on that
// semaphore; the action never runs inside post_ready and never twice at once.
// After each run the period restarts, with the interval then stored (a
// subclass may store a new `interval` from its action; it counts from the next
// period). A release that finds the timer stopped runs nothing, and a stop
// also drops a wake-up not yet run: after update_interval(0) and
// wait_till_inactive() no action runs until the timer is started or woken
// again. With lock_needed() nonzero the thread holds the framework's thread
// control (Thread::gainControl) while the action runs.
//
// Ownership and tear-down: `owned`, when set, is deleted by the destructor.
// The destructor stops the timer, waits until a running action has returned,
// deletes the owned object, releases "interval timer synch" once more and only
// then lets the members go; the timer's thread never touches the object after
// that. A timer that may be running is stopped before it is deleted
// (update_interval(0); wait_till_inactive();), by its owner or in the
// subclass's own destructor: the base destructor stops it too, but only after
// the subclass's part is gone, which a run could still be using. An action
// may delete its own timer; wait_till_inactive() called from the action
// returns at once.
//
// Thread safety: update_interval, wakeup, wait_till_inactive and post_ready
// may be called from any thread; the fields are for the library and its
// subclasses.
#pragma once

#include <atomic>
#include <memory>

#include "thread/Semaphore.h"
#include "thread/Timer.h"

class IntervalTimer : public SynchronizationEvent {
 public:
  // Base of an object the timer owns and deletes when it goes.
  struct OwnedObject {
    virtual ~OwnedObject() = default;
  };

  // mode is kept for the subclass; the timer's working does not depend on it.
  explicit IntervalTimer(int mode = 0);
  ~IntervalTimer() override;
  IntervalTimer(const IntervalTimer&) = delete;
  IntervalTimer& operator=(const IntervalTimer&) = delete;

  // The timer's expiry: releases "interval timer synch" (traced).
  void post_ready() override;
  virtual void update_interval(int ms);
  virtual int lock_needed() { return 0; }
  virtual void IntervalAction() = 0;

  void wakeup();
  // Returns when no action of this timer is running.
  void wait_till_inactive();

  std::atomic<int> interval;   // milliseconds; 0 = stopped
  std::atomic<int> active;     // nonzero while the action runs
  std::atomic<int> thread_id;  // system id of the timer's thread; -1 before it starts
  Semaphore lock;              // serialises the arming of `timer`
  Timer timer;
  Semaphore synch;  // "interval timer synch": released once per expiry
  OwnedObject* owned;
  int mode;

 private:
  struct Runner;
  static void run(std::shared_ptr<Runner> r, IntervalTimer* t);
  bool start_thread_locked();
  void rearm();

  std::shared_ptr<Runner> runner_;
};
