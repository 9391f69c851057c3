// The daemon's named lock operations: each runs the traced lock protocol
// with its own function name, line and label.
#include <cstdio>

#include "KmDaemon.h"
#include "thread/LockTrace.h"

namespace {
enum Mode { kShare, kLock, kUnlock };

void run(Semaphore& sem, Mode mode, const char* fn, int line, const char* pattern, const char* caller) {
  char label[128];
  snprintf(label, sizeof label, pattern, caller ? caller : "");
  switch (mode) {
    case kShare: traced_lock_read(sem, fn, line, label); break;
    case kLock: traced_lock_write(sem, fn, line, label); break;
    case kUnlock: traced_unlock(sem, fn, line, label); break;
  }
}
}  // namespace

void KmDaemon::lockScheddTree(const char* caller) {
  run(globalScheddTreeLock, kLock, "void KmDaemon::lockScheddTree(const char*)", 221, "globalScheddTreeLock in %s",
      caller);
}

void KmDaemon::unlockScheddTree(const char* caller) {
  run(globalScheddTreeLock, kUnlock, "void KmDaemon::unlockScheddTree(const char*)", 226,
      "globalScheddTreeLock in %s", caller);
}

void KmDaemon::shareScheddTree(const char* caller) {
  run(globalScheddTreeLock, kShare, "void KmDaemon::shareScheddTree(const char*)", 231,
      "globalScheddTreeLock in %s", caller);
}

void KmDaemon::lockScheddReservationTree(const char* caller) {
  run(globalScheddReservationTreeLock, kLock, "void KmDaemon::lockScheddReservationTree(const char*)", 237,
      "globalScheddReservationTreeLock in %s", caller);
}

void KmDaemon::unlockScheddReservationTree(const char* caller) {
  run(globalScheddReservationTreeLock, kUnlock, "void KmDaemon::unlockScheddReservationTree(const char*)", 242,
      "globalScheddReservationTreeLock in %s", caller);
}

void KmDaemon::shareScheddReservationTree(const char* caller) {
  run(globalScheddReservationTreeLock, kShare, "void KmDaemon::shareScheddReservationTree(const char*)", 247,
      "globalScheddReservationTreeLock in %s", caller);
}

void KmDaemon::countLock(const char* caller) {
  run(count_lock, kLock, "void KmDaemon::countLock(const char*)", 256, "count_lock in %s", caller);
}

void KmDaemon::countUnLock(const char* caller) {
  run(count_lock, kUnlock, "void KmDaemon::countUnLock(const char*)", 261, "count_lock in %s", caller);
}

void KmDaemon::countShareLock(const char* caller) {
  run(count_lock, kShare, "void KmDaemon::countShareLock(const char*)", 266, "count_lock in %s", caller);
}

void KmDaemon::ckptCleanupLock(const char* caller) {
  run(ckpt_cleanup_lock, kLock, "void KmDaemon::ckptCleanupLock(const char*)", 278, "ckpt_cleanup_lock in %s",
      caller);
}

void KmDaemon::ckptCleanupUnLock(const char* caller) {
  run(ckpt_cleanup_lock, kUnlock, "void KmDaemon::ckptCleanupUnLock(const char*)", 284,
      "ckpt_cleanup_lock in %s", caller);
}
