#include "thread/Semaphore.h"

#include <atomic>
#include <cerrno>
#include <chrono>

#include "thread/Thread.h"

namespace {
std::atomic<unsigned> g_sem_ids{1};
}

SemInternal::SemInternal(int v, int) : value(v), reader_count(0) {}
SemInternal::~SemInternal() = default;

int SemInternal::take_exclusive(Thread* t) {
  {
    std::lock_guard<std::mutex> g(m_);
    if (value > 0 && reader_count == 0 && writers_waiting_ == 0) {
      --value;
      writer_ = t;
      return 0;
    }
  }
  // The lock is taken without the thread control; the control is taken back
  // after. A thread that holds the control and wants this lock gives the
  // control up the same way, so neither waits for the other for ever.
  Thread::BlockingSection wait;
  std::unique_lock<std::mutex> g(m_);
  ++writers_waiting_;
  cv_.wait(g, [this] { return value > 0 && reader_count == 0; });
  --writers_waiting_;
  --value;
  writer_ = t;
  return 0;
}

int SemInternal::take_shared() {
  {
    std::lock_guard<std::mutex> g(m_);
    if (value > 0 && writers_waiting_ == 0) {
      ++reader_count;
      return 0;
    }
  }
  Thread::BlockingSection wait;
  std::unique_lock<std::mutex> g(m_);
  cv_.wait(g, [this] { return value > 0 && writers_waiting_ == 0; });
  ++reader_count;
  return 0;
}

int SemInternal::p() { return take_exclusive(Thread::getThread()); }
int SemInternal::pr() { return take_shared(); }
int SemInternal::p(Thread* t) { return take_exclusive(t); }
int SemInternal::pr(Thread*) { return take_shared(); }
int SemInternal::v(Thread*) { return v(); }

// Waiters are woken while the mutex is held: a woken waiter may destroy the
// semaphore as soon as it runs, so the releasing thread must not touch it
// after unlocking.
int SemInternal::v() {
  std::lock_guard<std::mutex> g(m_);
  // Shared and exclusive holds never coexist, so the hold being released
  // is shared exactly when there are shared holders.
  if (reader_count > 0) {
    --reader_count;
  } else {
    ++value;
    writer_ = nullptr;
  }
  cv_.notify_all();
  return 0;
}

int SemInternal::pr_promote() { return promote(); }

int SemInternal::promote() {
  Thread::BlockingSection wait;
  std::unique_lock<std::mutex> g(m_);
  if (reader_count > 0) --reader_count;
  ++writers_waiting_;
  cv_.notify_all();
  cv_.wait(g, [this] { return value > 0 && reader_count == 0; });
  --writers_waiting_;
  --value;
  writer_ = Thread::getThread();
  return 0;
}

int SemInternal::demote() {
  std::lock_guard<std::mutex> g(m_);
  ++value;
  ++reader_count;
  writer_ = nullptr;
  cv_.notify_all();
  return 0;
}

Thread* SemInternal::getWriteLockHolder() {
  std::lock_guard<std::mutex> g(m_);
  return writer_;
}

const char* SemInternal::state() const {
  // Read without the lock: the text only feeds traces.
  if (reader_count > 0) return "Locked Shared";
  if (value <= 0) return "Locked Exclusive";
  return "Unlocked";
}

Semaphore::Semaphore(int value, int arg, sem_type type)
    : internal_sem(new SemInternal(value, type)), id(g_sem_ids++) {
  (void)arg;
}

Semaphore::~Semaphore() {
  delete internal_sem;
  internal_sem = nullptr;
}

struct Mutex::MutexInternal {
  std::mutex m;
};

Mutex::Mutex() : internal_mtx(new MutexInternal) {}
Mutex::~Mutex() {
  delete internal_mtx;
  internal_mtx = nullptr;
}
// The primitives themselves: std::mutex carries no attributes.
int Mutex::lock() NO_THREAD_SAFETY_ANALYSIS {
  if (internal_mtx->m.try_lock()) return 0;
  Thread::BlockingSection wait;
  internal_mtx->m.lock();
  return 0;
}
int Mutex::unlock() NO_THREAD_SAFETY_ANALYSIS {
  internal_mtx->m.unlock();
  return 0;
}
int Mutex::trylock() NO_THREAD_SAFETY_ANALYSIS {
  return internal_mtx->m.try_lock() ? 0 : EBUSY;
}
std::mutex& Mutex::native() { return internal_mtx->m; }

struct Condition::CondInternal {
  std::condition_variable_any cv;
};

Condition::Condition() : internal_cnd(new CondInternal) {}
Condition::~Condition() {
  delete internal_cnd;
  internal_cnd = nullptr;
}
int Condition::wait(Mutex& m) {
  Thread::BlockingSection wait;
  internal_cnd->cv.wait(m.native());
  return 0;
}
int Condition::timedwait(Mutex& m, int ms) {
  Thread::BlockingSection wait;
  auto r = internal_cnd->cv.wait_for(m.native(), std::chrono::milliseconds(ms));
  return r == std::cv_status::timeout ? ETIMEDOUT : 0;
}
int Condition::signal() {
  internal_cnd->cv.notify_one();
  return 0;
}
int Condition::broadcast() {
  internal_cnd->cv.notify_all();
  return 0;
}
