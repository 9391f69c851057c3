// Scoped guards for the scheduling daemon's named locks: each takes its
// lock through the named, traced function of KmDaemon or ScheddStep in its
// constructor and releases it through the named unlock function in its
// destructor or at release(), with the same caller label, so that the
// traces are those of the explicit calls. WRITE takes the lock exclusively,
// READ shared (where the family has a shared form). The owner and the label
// must outlive the guard; a guard belongs to one thread. A lock taken in
// one function and released in another stays with the named functions.
#pragma once

#include "KmDaemon.h"
#include "ScheddStep.h"
#include "thread/LockTrace.h"
#include "thread/NamedLockHold.h"

// The job tree lock (globalScheddTreeLock).
class SCOPED_CAPABILITY ScheddTreeGuard {
 public:
  ScheddTreeGuard(KmDaemon& d, TracedLock::WriteMode, const char* caller) ACQUIRE(d.globalScheddTreeLock)
      : hold_(d, &KmDaemon::lockScheddTree, &KmDaemon::unlockScheddTree, caller) {}
  ScheddTreeGuard(KmDaemon& d, TracedLock::ReadMode, const char* caller)
      ACQUIRE_SHARED(d.globalScheddTreeLock)
      : hold_(d, &KmDaemon::shareScheddTree, &KmDaemon::unlockScheddTree, caller) {}
  ~ScheddTreeGuard() RELEASE() {}
  void release() RELEASE() { hold_.release(); }

 private:
  NamedLockHold<KmDaemon> hold_;
};

// The reservation tree lock (globalScheddReservationTreeLock).
class SCOPED_CAPABILITY ReservationTreeGuard {
 public:
  ReservationTreeGuard(KmDaemon& d, TracedLock::WriteMode, const char* caller)
      ACQUIRE(d.globalScheddReservationTreeLock)
      : hold_(d, &KmDaemon::lockScheddReservationTree, &KmDaemon::unlockScheddReservationTree, caller) {}
  ReservationTreeGuard(KmDaemon& d, TracedLock::ReadMode, const char* caller)
      ACQUIRE_SHARED(d.globalScheddReservationTreeLock)
      : hold_(d, &KmDaemon::shareScheddReservationTree, &KmDaemon::unlockScheddReservationTree, caller) {}
  ~ReservationTreeGuard() RELEASE() {}
  void release() RELEASE() { hold_.release(); }

 private:
  NamedLockHold<KmDaemon> hold_;
};

// The step counters' lock (count_lock).
class SCOPED_CAPABILITY CountGuard {
 public:
  CountGuard(KmDaemon& d, TracedLock::WriteMode, const char* caller) ACQUIRE(d.count_lock)
      : hold_(d, &KmDaemon::countLock, &KmDaemon::countUnLock, caller) {}
  CountGuard(KmDaemon& d, TracedLock::ReadMode, const char* caller) ACQUIRE_SHARED(d.count_lock)
      : hold_(d, &KmDaemon::countShareLock, &KmDaemon::countUnLock, caller) {}
  ~CountGuard() RELEASE() {}
  void release() RELEASE() { hold_.release(); }

 private:
  NamedLockHold<KmDaemon> hold_;
};

// The checkpoint cleanup lock (ckpt_cleanup_lock), exclusive only.
class SCOPED_CAPABILITY CkptCleanupGuard {
 public:
  CkptCleanupGuard(KmDaemon& d, const char* caller) ACQUIRE(d.ckpt_cleanup_lock)
      : hold_(d, &KmDaemon::ckptCleanupLock, &KmDaemon::ckptCleanupUnLock, caller) {}
  ~CkptCleanupGuard() RELEASE() {}
  void release() RELEASE() { hold_.release(); }

 private:
  NamedLockHold<KmDaemon> hold_;
};

// The history files' lock (history_lock), shared only.
class SCOPED_CAPABILITY HistoryShareGuard {
 public:
  HistoryShareGuard(KmDaemon& d, const char* caller) ACQUIRE_SHARED(d.history_lock)
      : hold_(d, &KmDaemon::historyShareLock, &KmDaemon::historyUnLock, caller) {}
  ~HistoryShareGuard() RELEASE() {}
  void release() RELEASE() { hold_.release(); }

 private:
  NamedLockHold<KmDaemon> hold_;
};

// The step record's active-transactions lock (activeTrans_lock).
class SCOPED_CAPABILITY ActiveTransactionsGuard {
 public:
  ActiveTransactionsGuard(ScheddStep& s, TracedLock::WriteMode, const char* caller)
      ACQUIRE(s.activeTrans_lock)
      : hold_(s, &ScheddStep::activeTransactionsLock, &ScheddStep::activeTransactionsUnLock, caller) {}
  ActiveTransactionsGuard(ScheddStep& s, TracedLock::ReadMode, const char* caller)
      ACQUIRE_SHARED(s.activeTrans_lock)
      : hold_(s, &ScheddStep::activeTransactionsShareLock, &ScheddStep::activeTransactionsUnLock, caller) {}
  ~ActiveTransactionsGuard() RELEASE() {}
  void release() RELEASE() { hold_.release(); }

 private:
  NamedLockHold<ScheddStep> hold_;
};

// The step record's usage totals lock (_usageLock); its named functions
// take no caller label.
class SCOPED_CAPABILITY TotalUsageGuard {
 public:
  TotalUsageGuard(ScheddStep& s, TracedLock::WriteMode) ACQUIRE(s._usageLock) : s_(s) { s_.totalUsageLock(); }
  TotalUsageGuard(ScheddStep& s, TracedLock::ReadMode) ACQUIRE_SHARED(s._usageLock) : s_(s) {
    s_.totalUsageLockRead();
  }
  ~TotalUsageGuard() RELEASE() { release(); }
  TotalUsageGuard(const TotalUsageGuard&) = delete;
  TotalUsageGuard& operator=(const TotalUsageGuard&) = delete;
  // Releases early; the destructor then does nothing.
  void release() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (!held_) return;
    held_ = false;
    s_.totalUsageUnLock();
  }

 private:
  ScheddStep& s_;
  bool held_ = true;
};

// The step record's failure roll-up cache lock (_failureRollupCacheLock);
// taken before the usage totals lock when both are held.
class SCOPED_CAPABILITY FailureRollupCacheGuard {
 public:
  FailureRollupCacheGuard(ScheddStep& s, TracedLock::WriteMode) ACQUIRE(s._failureRollupCacheLock) : s_(s) {
    s_.failureRollupCacheLock();
  }
  FailureRollupCacheGuard(ScheddStep& s, TracedLock::ReadMode) ACQUIRE_SHARED(s._failureRollupCacheLock)
      : s_(s) {
    s_.failureRollupCacheLockRead();
  }
  ~FailureRollupCacheGuard() RELEASE() { release(); }
  FailureRollupCacheGuard(const FailureRollupCacheGuard&) = delete;
  FailureRollupCacheGuard& operator=(const FailureRollupCacheGuard&) = delete;
  // Releases early; the destructor then does nothing.
  void release() RELEASE() NO_THREAD_SAFETY_ANALYSIS {
    if (!held_) return;
    held_ = false;
    s_.failureRollupCacheUnLock();
  }

 private:
  ScheddStep& s_;
  bool held_ = true;
};
