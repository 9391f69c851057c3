/*
 * Wraps the semaphore's shared acquire, exclusive acquire and release with debug tracing and lock
 * log records. Each acquisition records a request before it can block and a hold once it has the
 * lock. Both kinds of output are tested separately, so either can be on without the other.
 */
#include "fwork/SemaphoreConfig.h"

#include "thread/LockTrace.h"
#include "util/Debug.h"

namespace {
const char kLabel[] = "Configuration Lock";
}

void SemaphoreConfig::lockConfigRead(const char* function) {
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "LOCK: %s: Attempting to lock Configuration for read, (Current state is %s)\n", function,
             state());
  // Recorded ahead of pr(), so a thread still waiting shows up as a request without a hold.
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(this, LOCK_REQUEST, 0, function, __LINE__, kLabel);
  pr();
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s: Got Configuration read lock, (Current state is %s, shared locks = %d)\n", function,
             state(), reader_count());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(this, LOCK_HOLD, 0, function, __LINE__, kLabel);
}

void SemaphoreConfig::lockConfigWrite(const char* function) {
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "LOCK: %s: Attempting to lock Configuration for write, (Current state is %s)\n", function,
             state());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(this, LOCK_REQUEST, 1, function, __LINE__, kLabel);
  p();
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s: Got Configuration write lock, (Current state is %s)\n", function, state());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(this, LOCK_HOLD, 1, function, __LINE__, kLabel);
}

void SemaphoreConfig::unlockConfig(const char* function) {
  // Recorded while the lock is still held; after v() another thread's hold could be logged before
  // this release. Both modes are released here, hence 2 instead of the 0 or 1 passed on acquiring.
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(this, LOCK_RELEASE, 2, function, __LINE__, kLabel);
  v();
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "LOCK: %s: Unlocked Configuration, (Current state is %s, remaining shared locks = %d)\n",
             function, state(), reader_count());
}
