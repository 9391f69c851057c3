/*
 * Keeps a posted flag and a code under one mutex and wakes waiters through one condition variable.
 * The event stays posted until reset(), so a wait that begins after the post returns at once.
 * post() and post_ready() take event_sem before the mutex; waiters take the mutex alone.
 */
#include "thread/Event.h"

#include "thread/SemaphoreGuard.h"
#include "thread/Thread.h"

#include <chrono>

Event::Event() : event_sem(1, 0, Semaphore::SEM_DEFAULT) {}

Event::~Event() {
  SemaphoreGuard hold(event_sem, SemaphoreGuard::WRITE);
  {
    std::unique_lock<std::mutex> g(m_);
    if (!posted_) {
      code_ = -1;
      posted_ = 1;
    }
    cv_.notify_all();
    cv_.wait(g, [this] { return waiters_ == 0; });
  }
}

void Event::post_ready() {
  SemaphoreGuard hold(event_sem, SemaphoreGuard::WRITE);
  bool already;
  {
    std::lock_guard<std::mutex> g(m_);
    already = posted_ != 0;
  }
  // The mutex is already let go, since do_post() locks it itself. event_sem is still held, so a
  // concurrent post() cannot slip in and have its code replaced by 0.
  if (!already) do_post(0);
}

void Event::do_post(int code) {
  // Notify under the lock: a woken waiter may destroy the event at once.
  std::lock_guard<std::mutex> g(m_);
  code_ = code;
  posted_ = 1;
  cv_.notify_all();
}

void Event::post(int code) {
  SemaphoreGuard hold(event_sem, SemaphoreGuard::WRITE);
  do_post(code);
}

int Event::wait() {
  Thread::BlockingSection section;
  std::unique_lock<std::mutex> g(m_);
  ++waiters_;
  cv_.wait(g, [this] { return posted_ != 0; });
  int c = code_;
  // The destructor sleeps on the same condition variable until the count is zero.
  if (--waiters_ == 0) cv_.notify_all();
  return c;
}

int Event::wait(int ms, int* code) {
  Thread::BlockingSection section;
  std::unique_lock<std::mutex> g(m_);
  ++waiters_;
  bool got = cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return posted_ != 0; });
  if (got && code) *code = code_;
  if (--waiters_ == 0) cv_.notify_all();
  return got ? 1 : 0;
}

void Event::reset() {
  std::lock_guard<std::mutex> g(m_);
  posted_ = 0;
  code_ = 0;
}

int Event::is_posted() {
  std::lock_guard<std::mutex> g(m_);
  return posted_;
}
