// The traced protocol in which every named read/write lock is taken and
// released. With the lock category (D_LOCKING, 0x20) on, each acquisition and
// release is logged in fixed texts; with the lock-log category (D_LOCKLOG) on,
// a loglock record is written as well. Labels are cut to 127 characters.
//
// Use the scoped guard where a lock is released on the same path:
//   TracedLock g(sem, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "config lock");
// Thread-safe; the traces read the lock's state without taking it.
#pragma once

#include "thread/Semaphore.h"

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
void traced_lock_write(Semaphore& sem, const char* function, int line, const char* label);
void traced_lock_read(Semaphore& sem, const char* function, int line, const char* label);
// log_mode is the mode recorded in the lock log: 2 normally, 18 for the
// interval timer's release from its timer thread.
void traced_unlock(Semaphore& sem, const char* function, int line, const char* label,
                   int log_mode = 2);

class TracedLock {
 public:
  enum Mode { READ = 0, WRITE = 1 };
  TracedLock(Semaphore& sem, Mode mode, const char* function, int line, const char* label);
  ~TracedLock();
  TracedLock(const TracedLock&) = delete;
  TracedLock& operator=(const TracedLock&) = delete;
  // Releases early; the destructor then does nothing.
  void release();

 private:
  Semaphore& sem_;
  const char* function_;
  int line_;
  char label_[128];
  bool held_;
};
