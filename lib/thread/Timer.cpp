#include "thread/Timer.h"

#include "thread/Thread.h"

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "thread/Semaphore.h"
#include "thread/TimerMgr.h"
#include "util/Debug.h"

timeval Timer::tod = {0, 0};
timeval Timer::window_time = {0, 0};
timeval* Timer::select_timer = nullptr;

// The process's timer manager: one timer thread posting the chain of armed
// timers in order of expiry.
class TimerThreadMgr final : public TimerMgr {
 public:
  static TimerThreadMgr& instance() {
    // Never destroyed: the timer thread runs until the process ends, and
    // static Timers are still cancelled while the process exits.
    static TimerThreadMgr* mgr = new TimerThreadMgr;
    return *mgr;
  }

  void init() override {
    std::lock_guard<std::mutex> g(m_);
    if (did_init) return;
    try {
      // The timer thread leaves the process's signals to the signal thread.
      Thread::WorkerSignalsBlocked blocked;
      std::thread th(&TimerThreadMgr::run, this);
      thread_id_ = th.get_id();
      th.detach();
      did_init = 1;
    } catch (const std::system_error& e) {
      // Armed timers stay chained; the next enable tries again.
      dprintfx(D_ALWAYS, "Timer: Unable to start the timer thread: %s\n", e.what());
    }
  }

  void lock() override { m_.lock(); }
  void unlock() override { m_.unlock(); }
  void ready() override { cv_.notify_all(); }

  void cancelPost(SynchronizationEvent* event) override {
    // The timer thread cannot wait for the post it is running itself.
    if (!event || std::this_thread::get_id() == thread_id_) return;
    while (posting_ == event) cv_.wait(m_);
  }

  // REQUIRES: the lock is held; t is not chained.
  void link(Timer* t) {
    // After every timer due at the same time, so equal timers post in the
    // order they were armed.
    Timer** p = &head_;
    while (*p && (*p)->deadline_ <= t->deadline_) p = &(*p)->next;
    t->next = *p;
    *p = t;
  }

  // REQUIRES: the lock is held.
  void unlink(Timer* t) {
    for (Timer** p = &head_; *p; p = &(*p)->next) {
      if (*p == t) {
        *p = t->next;
        break;
      }
    }
    t->next = nullptr;
  }

 private:
  TimerThreadMgr() { did_init = 0; }

  void run() {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
      if (!head_) {
        cv_.wait(g);
        continue;
      }
      // A copy: the head may be re-armed or destroyed while this waits.
      const auto deadline = head_->deadline_;
      if (deadline > std::chrono::steady_clock::now()) {
        cv_.wait_until(g, deadline);
        continue;
      }
      Timer* t = head_;
      head_ = t->next;
      t->next = nullptr;
      t->flag = Timer::EXPIRED;
      refetchTod();
      // Posted with the lock free, so that post_ready may arm or cancel
      // timers; cancel() and ~Timer wait on posting_ until it is done, and
      // nothing here touches t again.
      SynchronizationEvent* event = t->sync;
      posting_ = event;
      g.unlock();
      event->post_ready();
      g.lock();
      posting_ = nullptr;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable_any cv_;  // chain changes and finished posts
  Timer* head_ = nullptr;
  SynchronizationEvent* posting_ = nullptr;
  std::thread::id thread_id_;
};

namespace {
// The system-clock expiry that deadline stands for, from the time now.
timeval tod_after(const timeval& now, std::chrono::steady_clock::duration left) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  if (us < 0) us = 0;
  timeval t = now;
  t.tv_sec += static_cast<time_t>(us / 1000000);
  t.tv_usec += static_cast<suseconds_t>(us % 1000000);
  if (t.tv_usec >= 1000000) {
    t.tv_sec += 1;
    t.tv_usec -= 1000000;
  }
  return t;
}
}  // namespace

Timer::Timer() : tod_value{0, 0}, next(nullptr), sync(nullptr), flag(NOTSET) {}

Timer::~Timer() {
  cancel();
}

int Timer::enable(int ms, SynchronizationEvent* event) {
  if (ms < 0 || !event) return -1;
  TimerThreadMgr& mgr = TimerThreadMgr::instance();
  mgr.init();
  mgr.lock();
  if (flag == TIMER_ACTIVE) mgr.unlink(this);
  mgr.refetchTod();
  tod_value = tod;
  tod_value.tv_sec += ms / 1000;
  tod_value.tv_usec += (ms % 1000) * 1000L;
  if (tod_value.tv_usec >= 1000000) {
    tod_value.tv_sec += 1;
    tod_value.tv_usec -= 1000000;
  }
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  sync = event;
  flag = TIMER_ACTIVE;
  mgr.link(this);
  mgr.ready();
  mgr.unlock();
  return 0;
}

int Timer::cancel() {
  TimerThreadMgr& mgr = TimerThreadMgr::instance();
  mgr.lock();
  int was_armed = 0;
  if (flag == TIMER_ACTIVE) {
    mgr.unlink(this);
    flag = CANCELED;
    was_armed = 1;
  } else if (flag == SUSPENDED) {
    // Held timers are not chained.
    flag = CANCELED;
    was_armed = 1;
  }
  mgr.cancelPost(sync);
  mgr.unlock();
  return was_armed;
}

Timer::Status Timer::status() const {
  TimerThreadMgr& mgr = TimerThreadMgr::instance();
  mgr.lock();
  Status s = flag;
  mgr.unlock();
  return s;
}

Timer::Status Timer::suspend() {
  TimerThreadMgr& mgr = TimerThreadMgr::instance();
  mgr.lock();
  if (flag == TIMER_ACTIVE) {
    mgr.unlink(this);
    auto left = deadline_ - std::chrono::steady_clock::now();
    held_left_ = left.count() > 0 ? left : std::chrono::steady_clock::duration::zero();
    flag = SUSPENDED;
    mgr.ready();
  }
  Status s = flag;
  mgr.unlock();
  return s;
}

Timer::Status Timer::resume() {
  TimerThreadMgr& mgr = TimerThreadMgr::instance();
  mgr.init();
  mgr.lock();
  if (flag == SUSPENDED) {
    deadline_ = std::chrono::steady_clock::now() + held_left_;
    mgr.refetchTod();
    tod_value = tod_after(tod, held_left_);
    flag = TIMER_ACTIVE;
    mgr.link(this);
    mgr.ready();
  }
  Status s = flag;
  mgr.unlock();
  return s;
}

int Timer::adjust(int64_t ms) {
  TimerThreadMgr& mgr = TimerThreadMgr::instance();
  mgr.lock();
  int rc = 0;
  const auto by = std::chrono::milliseconds(ms);
  const auto now = std::chrono::steady_clock::now();
  if (flag == TIMER_ACTIVE) {
    mgr.unlink(this);
    deadline_ = deadline_ + by < now ? now : deadline_ + by;
    mgr.refetchTod();
    tod_value = tod_after(tod, deadline_ - now);
    mgr.link(this);
    mgr.ready();
  } else if (flag == SUSPENDED) {
    held_left_ += by;
    if (held_left_.count() < 0) held_left_ = std::chrono::steady_clock::duration::zero();
  } else {
    rc = -1;
  }
  mgr.unlock();
  return rc;
}

int64_t Timer::remaining() const {
  TimerThreadMgr& mgr = TimerThreadMgr::instance();
  mgr.lock();
  std::chrono::steady_clock::duration left = std::chrono::steady_clock::duration::zero();
  if (flag == TIMER_ACTIVE) {
    left = deadline_ - std::chrono::steady_clock::now();
  } else if (flag == SUSPENDED) {
    left = held_left_;
  }
  mgr.unlock();
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  return ms > 0 ? ms : 0;
}

void Timer::delay(int ms) {
  if (ms <= 0) return;
  Thread::BlockingSection wait;
  timespec req{ms / 1000, (ms % 1000) * 1000000L};
  timespec rem;
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}
