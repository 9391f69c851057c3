/*
 * Wraps the semaphore's p(), pr() and v() in trace output, and builds a scoped guard on those
 * wrappers. An acquisition logs a request, blocks in the semaphore, then logs the hold; a request
 * with no hold after it in the log therefore points to a thread still waiting. The guard's held
 * flag decides whether release() and relock() act at all.
 */
#include "thread/LockTrace.h"

#include <cstdio>

#include "util/Debug.h"

namespace {
// Formats the label into a 128-byte buffer; longer texts are cut.
void cut_label(char (&buf)[128], const char* label) { snprintf(buf, sizeof buf, "%s", label ? label : ""); }
}  // namespace

void loglock(Semaphore* sem, LockState event, int mode, const char* function, int line,
             const char* label) {
  // Indexed by LockState, so the order must match the enum; a value outside 0 to 3 prints as
  // UNKNOWN.
  static const char* const kEvents[] = {"LOCK_REQUEST", "LOCK_REQ_XMOTE", "LOCK_HOLD", "LOCK_RELEASE"};
  const char* ev = (event >= 0 && event <= 3) ? kEvents[event] : "UNKNOWN";
  dprintfx(D_LOCKLOG, "LOCKLOG: %s sem=%u mode=%d (%s, %d) %s\n", ev, sem ? sem->id : 0u, mode,
           function ? function : "", line, label ? label : "");
}

// The protocol's own bodies take and release through p(), pr() and v(),
// which carry no attributes (see Semaphore.h).
void traced_lock_write(Semaphore& sem, const char* function, int line,
                       const char* label) NO_THREAD_SAFETY_ANALYSIS {
  char l[128];
  cut_label(l, label);
  // Testing the category first spares the state and reader queries when tracing is off.
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "LOCK: (%s, %d) Attempting to lock %s for write.  Current state is %s, %d shared locks\n",
             function, line, l, sem.state(), sem.reader_count());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&sem, LOCK_REQUEST, 1, function, line, l);
  sem.p();
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s, %d : Got %s write lock.  state = %s, %d shared locks\n", function, line, l,
             sem.state(), sem.reader_count());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&sem, LOCK_HOLD, 1, function, line, l);
}

void traced_lock_read(Semaphore& sem, const char* function, int line,
                      const char* label) NO_THREAD_SAFETY_ANALYSIS {
  char l[128];
  cut_label(l, label);
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "LOCK: (%s, %d) Attempting to lock %s for read.  Current state is %s, %d shared locks\n",
             function, line, l, sem.state(), sem.reader_count());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&sem, LOCK_REQUEST, 0, function, line, l);
  // Takes a shared hold, recorded as mode 0 where the write path records 1.
  sem.pr();
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s, %d : Got %s read lock.  state = %s, %d shared locks\n", function, line, l,
             sem.state(), sem.reader_count());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&sem, LOCK_HOLD, 0, function, line, l);
}

void traced_unlock(Semaphore& sem, const char* function, int line, const char* label,
                   int log_mode) NO_THREAD_SAFETY_ANALYSIS {
  char l[128];
  cut_label(l, label);
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "LOCK: (%s, %d) Releasing lock on %s.  state = %s, %d shared locks\n", function, line,
             l, sem.state(), sem.reader_count());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&sem, LOCK_RELEASE, log_mode, function, line, l);
  // The traces above come before v(), so they show the state from before the release. The same v()
  // ends read and write holds, which is why the log mode comes from the caller and does not tell
  // which kind of hold ended.
  sem.v();
}

TracedLock::TracedLock(Semaphore& sem, const char* function, int line, const char* label, int release_line)
    : sem_(sem), function_(function), line_(release_line < 0 ? line : release_line), held_(true) {
  cut_label(label_, label);
}

// The guard's bodies: the analysis takes the attributes of the declarations
// and does not follow the hold through the member reference.
TracedLock::TracedLock(Semaphore& sem, WriteMode, const char* function, int line, const char* label,
                       int release_line) NO_THREAD_SAFETY_ANALYSIS
    : TracedLock(sem, function, line, label, release_line) {
  traced_lock_write(sem_, function_, line, label_);
}

TracedLock::TracedLock(Semaphore& sem, ReadMode, const char* function, int line, const char* label,
                       int release_line) NO_THREAD_SAFETY_ANALYSIS
    : TracedLock(sem, function, line, label, release_line) {
  traced_lock_read(sem_, function_, line, label_);
}

TracedLock::~TracedLock() NO_THREAD_SAFETY_ANALYSIS {
  release();
}

void TracedLock::release() NO_THREAD_SAFETY_ANALYSIS {
  if (!held_) return;
  // Cleared so that the destructor, which also calls release(), does not release a second time.
  held_ = false;
  traced_unlock(sem_, function_, line_, label_);
}

void TracedLock::relock(int line) NO_THREAD_SAFETY_ANALYSIS {
  if (held_) return;
  traced_lock_write(sem_, function_, line, label_);
  // Replaces any release_line given at construction, so the next release is traced here.
  line_ = line;
  held_ = true;
}

// fmt is used as the printf format itself, so it may consume no more than one text argument.
LockLabel::LockLabel(const char* fmt, const char* arg) { snprintf(text, sizeof text, fmt, arg ? arg : ""); }
