// Semaphore is the framework's read/write lock: p() takes it exclusively,
// pr() shared, v() releases a hold taken with either. Built as
// Semaphore(1, 0, SEM_DEFAULT) it is an unlocked read/write lock; built with
// value 0 it is a counting semaphore that v() releases once per call.
// The lock is not recursive: a thread must not take it again while it holds
// it. Waiting writers go before new readers, so a writer is never starved.
// All operations are thread-safe.
//
// For clang's thread-safety analysis a Semaphore is a shared capability, held
// through the traced protocol (thread/LockTrace.h) or the untraced guard
// (thread/SemaphoreGuard.h). p(), pr() and v() carry no attributes: the same
// class is the counting semaphore that one thread posts and another waits on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "thread/ThreadSafety.h"

class Thread;

class SynchronizationEvent {
 public:
  virtual ~SynchronizationEvent() = default;
  virtual void post_ready() = 0;
};

class SemInternal {
 public:
  SemInternal(int value, int type);
  virtual ~SemInternal();
  virtual int p();
  virtual int pr();
  virtual int v();
  virtual int p(Thread* t);
  virtual int pr(Thread* t);
  virtual int v(Thread* t);
  virtual int pr_promote();
  virtual int promote();
  virtual int demote();
  virtual Thread* getWriteLockHolder();

  // Printable state: "Unlocked", "Locked Exclusive" or "Locked Shared".
  const char* state() const;

  // Read without the lock by traces, hence atomic.
  std::atomic<int> value;         // tokens left for exclusive holders
  std::atomic<int> reader_count;  // number of shared holders

 private:
  int take_exclusive(Thread* t);
  int take_shared();
  std::mutex m_;
  std::condition_variable cv_;
  int writers_waiting_ = 0;
  Thread* writer_ = nullptr;
};

class CAPABILITY("mutex") Semaphore : public SynchronizationEvent {
 public:
  enum sem_type { SEM_DEFAULT = 0, SEM_TALLY = 1, SEM_NOCONFIG = 2, SEM_SINGLE = 3, SEM_MULTI = 4, SEM_ABORT = 5 };

  explicit Semaphore(int value = 1, int arg = 0, sem_type type = SEM_DEFAULT);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore() override;

  void post_ready() override { v(); }
  virtual int p() { return internal_sem->p(); }
  virtual int pr() { return internal_sem->pr(); }
  virtual int v() { return internal_sem->v(); }
  virtual int p(Thread* t) { return internal_sem->p(t); }
  virtual int pr(Thread* t) { return internal_sem->pr(t); }
  virtual int v(Thread* t) { return internal_sem->v(t); }
  virtual int pr_promote() { return internal_sem->pr_promote(); }
  virtual int promote() { return internal_sem->promote(); }
  virtual int demote() { return internal_sem->demote(); }

  const char* state() const { return internal_sem->state(); }
  int value() const { return internal_sem->value; }
  int reader_count() const { return internal_sem->reader_count; }
  Thread* getWriteLockHolder() { return internal_sem->getWriteLockHolder(); }

  SemInternal* internal_sem;
  unsigned int id;
};

// Plain mutex; never traced.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  virtual ~Mutex();
  int lock() ACQUIRE();
  int unlock() RELEASE();
  int trylock() TRY_ACQUIRE(0);  // 0 when taken
  std::mutex& native();

 private:
  friend class Condition;
  struct MutexInternal;
  MutexInternal* internal_mtx;
};

// Condition variable used with a Mutex; never traced.
class Condition {
 public:
  Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  virtual ~Condition();
  int wait(Mutex& m) REQUIRES(m);
  // Waits at most ms milliseconds; 0 when signalled, ETIMEDOUT otherwise.
  int timedwait(Mutex& m, int ms) REQUIRES(m);
  int signal();
  int broadcast();

 private:
  struct CondInternal;
  CondInternal* internal_cnd;
};
