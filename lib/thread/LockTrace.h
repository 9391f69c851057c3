// The traced protocol in which every named read/write lock is taken and
// released. With the lock category (D_LOCKING, 0x20) on, each acquisition and
// release is logged in fixed texts; with the lock-log category (D_LOCKLOG) on,
// a loglock record is written as well. Labels are cut to 127 characters.
//
// Use the scoped guard where a lock is released on the same path:
//   TracedLock g(sem, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "config lock");
// The mode is a type (TracedLock::WRITE or TracedLock::READ), so that clang's
// thread-safety analysis knows statically whether the hold is exclusive or
// shared. The free functions remain for a lock handed from the function that
// takes it to the one that releases it.
// Thread-safe; the traces read the lock's state without taking it.
#pragma once

#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"

// A lock's trace label made from a format with one text argument (a null
// argument prints as ""), cut to the 127 characters the traces keep.
struct LockLabel {
  char text[128];
  LockLabel(const char* fmt, const char* arg);
};

enum LockState { LOCK_REQUEST = 0, LOCK_REQ_XMOTE = 1, LOCK_HOLD = 2, LOCK_RELEASE = 3 };

// Writes one lock-log record under D_LOCKLOG (callers test the category).
void loglock(Semaphore* sem, LockState event, int mode, const char* function, int line,
             const char* label);

// mode: 1 write, 0 read.
void traced_lock_write(Semaphore& sem, const char* function, int line, const char* label) ACQUIRE(sem);
void traced_lock_read(Semaphore& sem, const char* function, int line, const char* label) ACQUIRE_SHARED(sem);
// log_mode is the mode recorded in the lock log: 2 normally, 18 for the
// interval timer's release from its timer thread.
void traced_unlock(Semaphore& sem, const char* function, int line, const char* label, int log_mode = 2)
    RELEASE_GENERIC(sem);

// Takes the lock in its constructor and releases it in its destructor (or
// at release()), with the traces of the functions above. function must
// outlive the guard; the label is copied. The release is traced at
// release_line, or at line when none is given.
class SCOPED_CAPABILITY TracedLock {
 public:
  struct WriteMode {};
  struct ReadMode {};
  static constexpr WriteMode WRITE{};
  static constexpr ReadMode READ{};
  TracedLock(Semaphore& sem, WriteMode, const char* function, int line, const char* label,
             int release_line = -1) ACQUIRE(sem);
  TracedLock(Semaphore& sem, ReadMode, const char* function, int line, const char* label,
             int release_line = -1) ACQUIRE_SHARED(sem);
  ~TracedLock() RELEASE();
  TracedLock(const TracedLock&) = delete;
  TracedLock& operator=(const TracedLock&) = delete;
  // Releases early; the destructor then does nothing.
  void release() RELEASE();
  // Takes the lock again after release(), traced at line; its release is
  // then traced at line too. Only for a guard made with WRITE (the analysis
  // takes the hold as exclusive).
  void relock(int line) ACQUIRE();

 private:
  TracedLock(Semaphore& sem, const char* function, int line, const char* label, int release_line);
  Semaphore& sem_;
  const char* function_;
  int line_;
  char label_[128];
  bool held_;
};
