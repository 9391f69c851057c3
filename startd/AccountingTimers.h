// The execution daemon's accounting and limit timers, each an IntervalTimer
// whose action is one pass of the starter table (IntervalTimers, which owns
// them, gives them their intervals):
//   AcctTimer          StarterTable::send_acct_totals()
//   LimitTimer         StarterTable::job_limit_check()
//   JobAcctLimitTimer  job_limit_check(), then send_acct_totals()
// An action does nothing once the daemon is shutting down. The table must
// outlive the timer; each destructor stops its timer and waits for a
// running action before the table can go. Thread safety: IntervalTimer's.
#pragma once

#include "thread/IntervalTimer.h"

class Startd;

class AcctTimer : public IntervalTimer {
 public:
  explicit AcctTimer(Startd& d) : d_(d) {}
  ~AcctTimer() override;
  void IntervalAction() override;

 private:
  Startd& d_;
};

class LimitTimer : public IntervalTimer {
 public:
  explicit LimitTimer(Startd& d) : d_(d) {}
  ~LimitTimer() override;
  void IntervalAction() override;

 private:
  Startd& d_;
};

class JobAcctLimitTimer : public IntervalTimer {
 public:
  explicit JobAcctLimitTimer(Startd& d) : d_(d) {}
  ~JobAcctLimitTimer() override;
  void IntervalAction() override;

 private:
  Startd& d_;
};
