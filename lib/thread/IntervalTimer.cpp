#include "thread/IntervalTimer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "thread/LockTrace.h"
#include "thread/SemaphoreGuard.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
const char kSynchLabel[] = "interval timer synch";
// The lock-log mode of a release of the synch semaphore from the timer side.
constexpr int kTimerRelease = 18;
}  // namespace

// What the timer and its thread share. The thread holds its own reference, so
// it can still look here after the timer is gone (an action that deleted its
// own timer, or a thread that was waiting for the thread control meanwhile).
struct IntervalTimer::Runner {
  std::mutex m;
  std::condition_variable cv;  // `active` cleared, `inside` cleared
  bool started = false;
  bool stopping = false;  // the destructor has begun: no new run
  bool dying = false;     // the thread must never touch the timer again
  bool inside = false;    // the thread is using the timer outside a run (waiting on synch)
  bool wake = false;      // wakeup() asked for a run
  unsigned stops = 0;     // stops so far: a stop also drops a wake-up not yet run
  std::thread::id id;
};

IntervalTimer::IntervalTimer(int m)
    : interval(0),
      active(0),
      thread_id(-1),
      lock(1, 0, Semaphore::SEM_DEFAULT),
      synch(0, 0, Semaphore::SEM_DEFAULT),
      owned(nullptr),
      mode(m),
      runner_(std::make_shared<Runner>()) {}

IntervalTimer::~IntervalTimer() {
  Runner& r = *runner_;
  bool on_own_thread;
  {
    std::lock_guard<std::mutex> g(r.m);
    r.stopping = true;
    on_own_thread = r.started && std::this_thread::get_id() == r.id;
  }
  IntervalTimer::update_interval(0);
  wait_till_inactive();
  // A last run may have stored a new interval and re-armed the timer after
  // the stop above; nothing may post the timer while its members go.
  timer.cancel();
  if (owned) {
    delete owned;
    owned = nullptr;
  }
  {
    std::lock_guard<std::mutex> g(r.m);
    r.dying = true;
  }
  // Lets a thread still waiting on synch go; it sees `dying` and leaves.
  traced_unlock(synch, "virtual IntervalTimer::~IntervalTimer()", __LINE__, kSynchLabel, kTimerRelease);
  if (!on_own_thread) {
    std::unique_lock<std::mutex> g(r.m);
    r.cv.wait(g, [&r] { return !r.inside; });
  }
}

// Posts synch, which the timer thread waits on: a release without a hold.
void IntervalTimer::post_ready() NO_THREAD_SAFETY_ANALYSIS {
  traced_unlock(synch, "virtual void IntervalTimer::post_ready()", __LINE__, kSynchLabel, kTimerRelease);
}

void IntervalTimer::update_interval(int ms) {
  if (ms < 0) ms = 0;
  SemaphoreGuard hold(lock, SemaphoreGuard::WRITE);
  bool arm;
  {
    std::lock_guard<std::mutex> g(runner_->m);
    interval = ms;
    if (ms == 0) {
      runner_->wake = false;
      ++runner_->stops;
    }
    arm = ms > 0 && !runner_->stopping && start_thread_locked();
  }
  if (arm)
    timer.enable(ms, this);
  else
    timer.cancel();
}

void IntervalTimer::wakeup() {
  {
    std::lock_guard<std::mutex> g(runner_->m);
    if (runner_->stopping || !start_thread_locked()) return;
    runner_->wake = true;
  }
  post_ready();
}

void IntervalTimer::wait_till_inactive() {
  Runner& r = *runner_;
  {
    std::lock_guard<std::mutex> g(r.m);
    // Called from the action itself: waiting would never end.
    if (r.started && std::this_thread::get_id() == r.id) return;
    if (active == 0) return;
  }
  // The action may need the thread control this caller holds. The control
  // is taken back once the timer's lock is let go (the section ends after
  // the lock), never under it: a holder of the control may be waiting for
  // that lock to change the interval.
  Thread::BlockingSection wait;
  std::unique_lock<std::mutex> g(r.m);
  r.cv.wait(g, [this] { return active == 0; });
}

// REQUIRES: runner_->m is held.
bool IntervalTimer::start_thread_locked() {
  Runner& r = *runner_;
  if (r.started) return true;
  r.inside = true;
  try {
    Thread::WorkerSignalsBlocked blocked;  // left to the signal thread
    std::thread th(run, runner_, this);
    r.id = th.get_id();
    th.detach();
  } catch (const std::system_error& e) {
    r.inside = false;
    dprintfx(D_ALWAYS, "IntervalTimer: Unable to start the timer's thread: %s\n", e.what());
    return false;
  }
  r.started = true;
  return true;
}

void IntervalTimer::rearm() {
  SemaphoreGuard hold(lock, SemaphoreGuard::WRITE);
  int ms = interval;
  if (ms > 0) timer.enable(ms, this);
}

// The timer's thread. It touches the timer only while `inside` or `active` is
// set, both established under r.m while `dying` is clear; the destructor
// waits for both to clear after setting `dying`.
void IntervalTimer::run(std::shared_ptr<Runner> rp, IntervalTimer* t) {
  Runner& r = *rp;
  t->thread_id = static_cast<int>(syscall(SYS_gettid));
  for (;;) {
    t->synch.p();
    bool woke;
    unsigned stops;
    int need_control;
    {
      std::lock_guard<std::mutex> g(r.m);
      if (r.dying) {
        r.inside = false;
        r.cv.notify_all();
        return;
      }
      // A release left over from before a stop runs nothing.
      if (r.stopping || (!r.wake && t->interval <= 0)) continue;
      woke = r.wake;
      r.wake = false;
      stops = r.stops;
      need_control = t->lock_needed();
      // Waiting for the thread control must not hold up the destructor.
      r.inside = false;
      r.cv.notify_all();
    }
    if (need_control) Thread::gainControl();
    bool go;
    {
      std::lock_guard<std::mutex> g(r.m);
      if (r.dying) {
        if (need_control) Thread::loseControl();
        return;
      }
      r.inside = true;
      // A stop while this thread waited for the control cancels the run, so
      // that after update_interval(0) and wait_till_inactive() no action starts.
      go = !r.stopping && ((woke && stops == r.stops) || t->interval > 0);
      if (go) t->active = 1;
    }
    if (go) {
      try {
        t->IntervalAction();
      } catch (const std::exception& e) {
        dprintfx(D_ALWAYS, "IntervalTimer: The timer's action failed: %s\n", e.what());
      } catch (...) {
        dprintfx(D_ALWAYS, "IntervalTimer: The timer's action failed.\n");
      }
      {
        std::lock_guard<std::mutex> g(r.m);
        // Only an action that deleted its own timer gets here with `dying`:
        // every other destructor waits for the run to end first.
        if (r.dying) {
          if (need_control) Thread::loseControl();
          return;
        }
      }
      t->rearm();
      {
        std::lock_guard<std::mutex> g(r.m);
        t->active = 0;
        r.cv.notify_all();
      }
    }
    if (need_control) Thread::loseControl();
  }
}
