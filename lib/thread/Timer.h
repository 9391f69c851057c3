// Timer is the framework's one-shot timer: enable(ms, event) arms it, and
// when the time has passed the framework's timer thread calls the event's
// post_ready() once. cancel() disarms it; Timer::delay(ms) just sleeps.
//
// The timer thread is one plain internal thread of the process (not a
// Thread::start thread, so it keeps working after Thread::shutdown and never
// counts among the framework's running threads). It starts with the first
// enable(), keeps the armed timers chained in order of expiry and posts each
// one with no lock held, so a post_ready() may arm or cancel timers itself.
//
// Ownership: a Timer does not own its event. The event must outlive the
// arming, or the owner cancels the timer first; cancel() and the destructor
// return only once a post of the timer's event that is in progress on the
// timer thread has finished, so after either nothing touches the event or
// the timer any more.
//
// suspend() holds an armed timer with the time it has left, resume() arms it
// again for that time, adjust() moves its expiry and remaining() tells the
// time left, armed or held.
//
// Thread safety: enable, cancel, status, suspend, resume, adjust, remaining
// and the destructor may be called from
// any thread, the timer thread included (from there cancel does not wait for
// the post that is running it). The fields below are guarded by the timer
// manager's lock; read the state through status().
#pragma once

#include <sys/time.h>

#include <chrono>
#include <cstdint>

class SynchronizationEvent;

class Timer {
 public:
  enum Status { NOTSET = -1, EXPIRED = 0, TIMER_ACTIVE = 1, CANCELED = 2, SUSPENDED = 3 };

  Timer();
  // Cancels the timer, waiting for a post in progress (see above).
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Arms the timer to post event after ms milliseconds (0: as soon as the
  // timer thread gets to it), replacing an earlier arming. Answers 0, or -1
  // when ms is negative or event is null (nothing is armed then).
  int enable(int ms, SynchronizationEvent* event);
  // Disarms the timer. Answers 1 when it was armed or held, 0 when there was
  // nothing to cancel (never armed, already expired or cancelled).
  int cancel();
  Status status() const;

  // Holds an armed timer: it keeps the time it has left and does not expire
  // until resume(). Answers SUSPENDED when it was armed or held already,
  // else the state it is in (nothing changes then).
  Status suspend();
  // Arms a held timer again for the time it had left: TIMER_ACTIVE, else
  // the state it is in (nothing changes then).
  Status resume();
  // Moves the expiry of an armed or held timer by ms: later for ms > 0,
  // earlier for ms < 0, never before now. 0, or -1 when the timer is
  // neither armed nor held.
  int adjust(int64_t ms);
  // The milliseconds left: of an armed timer until its expiry (0 when it
  // is due), of a held timer what it had when it was held; 0 otherwise.
  int64_t remaining() const;

  // Sleeps the calling thread for ms milliseconds (nothing for ms <= 0).
  static void delay(int ms);

  timeval tod_value;           // the expiry time on the system clock
  Timer* next;                 // the timer manager's chain
  SynchronizationEvent* sync;  // posted on expiry
  Status flag;

  // The current time as the timer manager last read it (TimerMgr::refetchTod).
  static timeval tod;
  // Used by a timer manager without timer threads, which waits in a select
  // loop: ready() points select_timer at window_time.
  static timeval window_time;
  static timeval* select_timer;

 private:
  friend class TimerThreadMgr;
  // Expiry on the monotonic clock, by which the chain is ordered and waited
  // for, so that a change of the system clock neither fires nor stalls timers.
  std::chrono::steady_clock::time_point deadline_;
  // What a held timer has left.
  std::chrono::steady_clock::duration held_left_{};
};
