// The execution daemon's interval timers: the context timer (the machine's
// periodic evaluation and report), the terminated-job timer (the hourly
// pass over the terminated directory and the re-sending of waiting
// statuses) and the pending-transaction timer of each step (which resends
// the step's hierarchical status while the step waits for its children).
//
// Ownership: the daemon owns its two timers and the step its pending
// timer; each timer stops itself and waits for a running action when it
// goes, so its owner must outlive it. The actions run on the timers' own
// threads, one at a time per timer.
#pragma once

#include "AccountingTimers.h"
#include "thread/IntervalTimer.h"
#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"
#include "util/String.h"

class Startd;

// POLLING_FREQUENCY: the orphan check, then the machine's evaluation and
// report (Startd::updateContext).
class ContextTimer : public IntervalTimer {
 public:
  explicit ContextTimer(Startd* d) : d_(d) {}
  ~ContextTimer() override;
  void IntervalAction() override;

 private:
  Startd* d_;
};

// Hourly: the terminated directory's files at least an hour old are
// reported again (Startd::check_terminated_dir(60)), then the steps still
// waiting to run have their status sent again (StarterTable::verifySteps).
class TerminatedJobTimer : public IntervalTimer {
 public:
  static constexpr int kIntervalMs = 3600000;
  explicit TerminatedJobTimer(Startd* d) : d_(d) {}
  ~TerminatedJobTimer() override;
  void IntervalAction() override;

 private:
  Startd* d_;
};

// A step's pending-transaction timer. waitingOn says what the step waits
// for; only HIER_STATUS has an action: the roll-up cycle it was armed in
// (cycle) is sent straight to the step's scheduling daemon, when that
// cycle is still open (StartdStep::hierarchicalStatusTimedOut). The step is
// looked up by id in the starter table, then among the rebuilt ended steps;
// a step in neither is logged and left alone. stepToBeMonitored, waitingOn
// and cycle are guarded by the timer's own lock ("pending tx interval
// timer"), which is taken inside the step's children status lock.
class PendingTxTimer : public IntervalTimer {
 public:
  enum waitType { NONE = 0, HIER_STATUS = 1, NTBL_RETRY = 2 };

  PendingTxTimer();
  ~PendingTxTimer() override;

  using IntervalTimer::update_interval;
  // Sets waitingOn; a new positive interval (milliseconds) (re)starts the
  // timer, 0 stops an armed one (each logged), a negative one is only
  // stored. The same interval again changes nothing but waitingOn.
  void update_interval(int newInterval, waitType newWait);
  // The same, for the roll-up cycle of that number.
  void update_interval(int newInterval, waitType newWait, unsigned newCycle);
  void IntervalAction() override;
  // Stops the timer, waits for a running action and deletes the timer.
  void destroy();

  void monitor(const string& step_id);
  waitType waiting();

  Semaphore tx_lock;
  string stepToBeMonitored GUARDED_BY(tx_lock);
  waitType waitingOn GUARDED_BY(tx_lock) = NONE;
  unsigned cycle GUARDED_BY(tx_lock) = 0;
};

// IntervalTimers owns the execution daemon's accounting and limit timers
// (AccountingTimers.h: acct_timer, limit_timer, acct_limit_timer) and gives
// them their intervals from the cluster configuration.
//
// The limit interval is the smaller of JOB_LIMIT_POLICY and POLLING_FREQUENCY
// x POLLS_PER_UPDATE; when the accounting interval (JOB_ACCT_Q_POLICY) is not
// greater, one timer does both passes (acct_limit_timer, at the accounting
// interval) and the other two are stopped; otherwise acct_timer and
// limit_timer run at their own intervals and acct_limit_timer is stopped.
// Every value is in seconds; 0 (or below) means the default: 300 seconds,
// 1 poll per update.
//
// Owned by the daemon (Startd::timers), which it must not outlive: the
// destructor stops the timers and waits for a running pass. Thread safety:
// init_wakeup_timers and set_intervals take the daemon's shutdown lock
// exclusive and set nothing once the daemon is shutting down; the intervals
// may be read from any thread.
class CvCluster;

class IntervalTimers {
 public:
  // The intervals in milliseconds, 0 for a stopped timer.
  struct Intervals {
    int acct = 0;
    int limit = 0;
    int acct_limit = 0;
    bool operator==(const Intervals& o) const {
      return acct == o.acct && limit == o.limit && acct_limit == o.acct_limit;
    }
  };

  explicit IntervalTimers(Startd& d);
  ~IntervalTimers();
  IntervalTimers(const IntervalTimers&) = delete;
  IntervalTimers& operator=(const IntervalTimers&) = delete;

  // The intervals for these configuration values (seconds, see above).
  static Intervals choose(int polling_frequency, int polls_per_update, int acct_q_policy, int limit_policy);
  // The context timer's interval: POLLING_FREQUENCY seconds, 300 for 0
  // (or below), in milliseconds.
  static int polling_ms(int polling_frequency);
  // The roll-up's wait for a node's children: HIERARCHICAL_STATUS_WAIT
  // seconds, 60 for 0 (or below).
  static int hierarchical_wait_s(int configured);
  // Reads the four keys from the cluster configuration (logging each) and
  // sets the intervals of the five timers: these three, the daemon's
  // context timer (polling_ms), with its passes per record, and its
  // terminated-job timer (an hour); and the roll-up's wait
  // (HIERARCHICAL_STATUS_WAIT, logged), which the steps' pending-
  // transaction timers are armed with. Called when the daemon starts its
  // threads and at every re-read of the configuration.
  void init_wakeup_timers(CvCluster* cluster);
  // (Re)starts or stops each timer with the interval given.
  void set_intervals(const Intervals& v);
  Intervals intervals() const;
  // The timers, for the shutdown, which stops all three.
  IntervalTimer* acctTimer() { return &acct_timer; }
  IntervalTimer* limitTimer() { return &limit_timer; }
  IntervalTimer* acctLimitTimer() { return &acct_limit_timer; }

 private:
  // Sets the three intervals; the caller holds the shutdown lock.
  void apply(const Intervals& v);
  Startd& d_;
  AcctTimer acct_timer;
  LimitTimer limit_timer;
  JobAcctLimitTimer acct_limit_timer;
};
