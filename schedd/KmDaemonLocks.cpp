// The daemon's named lock operations: each runs the traced lock protocol
// with its own function name, line and label.
#include <cstdio>

#include "KmDaemon.h"
#include "thread/LockTrace.h"

namespace {
// Gives each of the daemon's locks named operations that pass a function name, a line and a
// readable label to the traced lock calls. The public methods differ only in the semaphore and
// these texts; share, lock and unlock build the label from a pattern and the caller's name. The
// label lives in a fixed buffer, so longer text is cut at 127 characters.
struct Label {
  char text[128];
  Label(const char* pattern, const char* caller) {
    // A null caller becomes an empty text, because passing null for %s is undefined.
    snprintf(text, sizeof text, pattern, caller ? caller : "");
  }
};

// The temporary Label lives until the end of the full expression, so its text stays valid for the
// whole traced call, including any wait for the semaphore. The annotation tells thread safety
// analysis that the lock is still held on return.
void share(Semaphore& sem, const char* fn, int line, const char* pattern, const char* caller)
    ACQUIRE_SHARED(sem) {
  traced_lock_read(sem, fn, line, Label(pattern, caller).text);
}

void lock(Semaphore& sem, const char* fn, int line, const char* pattern, const char* caller) ACQUIRE(sem) {
  traced_lock_write(sem, fn, line, Label(pattern, caller).text);
}

// One release serves both modes, hence the generic annotation: the unlock methods below end a
// shared hold as well as an exclusive one.
void unlock(Semaphore& sem, const char* fn, int line, const char* pattern, const char* caller)
    RELEASE_GENERIC(sem) {
  traced_unlock(sem, fn, line, Label(pattern, caller).text);
}
}  // namespace

void KmDaemon::lockScheddTree(const char* caller) {
  lock(globalScheddTreeLock, "void KmDaemon::lockScheddTree(const char*)", 221, "globalScheddTreeLock in %s",
       caller);
}

void KmDaemon::unlockScheddTree(const char* caller) {
  unlock(globalScheddTreeLock, "void KmDaemon::unlockScheddTree(const char*)", 226,
         "globalScheddTreeLock in %s", caller);
}

// Shared mode admits other readers; a caller that changes the tree needs lockScheddTree instead.
void KmDaemon::shareScheddTree(const char* caller) {
  share(globalScheddTreeLock, "void KmDaemon::shareScheddTree(const char*)", 231,
        "globalScheddTreeLock in %s", caller);
}

void KmDaemon::lockScheddReservationTree(const char* caller) {
  lock(globalScheddReservationTreeLock, "void KmDaemon::lockScheddReservationTree(const char*)", 237,
       "globalScheddReservationTreeLock in %s", caller);
}

void KmDaemon::unlockScheddReservationTree(const char* caller) {
  unlock(globalScheddReservationTreeLock, "void KmDaemon::unlockScheddReservationTree(const char*)", 242,
         "globalScheddReservationTreeLock in %s", caller);
}

void KmDaemon::shareScheddReservationTree(const char* caller) {
  share(globalScheddReservationTreeLock, "void KmDaemon::shareScheddReservationTree(const char*)", 247,
        "globalScheddReservationTreeLock in %s", caller);
}

void KmDaemon::countLock(const char* caller) {
  lock(count_lock, "void KmDaemon::countLock(const char*)", 256, "count_lock in %s", caller);
}

void KmDaemon::countUnLock(const char* caller) {
  unlock(count_lock, "void KmDaemon::countUnLock(const char*)", 261, "count_lock in %s", caller);
}

// Ended with countUnLock, like the exclusive form.
void KmDaemon::countShareLock(const char* caller) {
  share(count_lock, "void KmDaemon::countShareLock(const char*)", 266, "count_lock in %s", caller);
}

// This lock has no shared form here, so its holders exclude one another; each call is paired with
// ckptCleanupUnLock.
void KmDaemon::ckptCleanupLock(const char* caller) {
  lock(ckpt_cleanup_lock, "void KmDaemon::ckptCleanupLock(const char*)", 278, "ckpt_cleanup_lock in %s",
       caller);
}

void KmDaemon::ckptCleanupUnLock(const char* caller) {
  unlock(ckpt_cleanup_lock, "void KmDaemon::ckptCleanupUnLock(const char*)", 284, "ckpt_cleanup_lock in %s",
         caller);
}
