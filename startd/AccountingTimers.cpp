/*
 * Turns timer ticks into passes over the daemon's starter table, and on destruction sets the
 * interval to 0 before waiting for a running action.
 */
#include "AccountingTimers.h"

#include "Startd.h"

AcctTimer::~AcctTimer() {
  // Done in this class and not left to the base destructor, by which time d_ and the
  // IntervalAction() override would be gone.
  update_interval(0);
  wait_till_inactive();
}

void AcctTimer::IntervalAction() {
  if (d_.shutting_down) return;
  d_.Starters.send_acct_totals();
}

LimitTimer::~LimitTimer() {
  update_interval(0);
  wait_till_inactive();
}

void LimitTimer::IntervalAction() {
  if (d_.shutting_down) return;
  d_.Starters.job_limit_check();
}

JobAcctLimitTimer::~JobAcctLimitTimer() {
  update_interval(0);
  wait_till_inactive();
}

void JobAcctLimitTimer::IntervalAction() {
  if (d_.shutting_down) return;
  d_.Starters.job_limit_check();
  d_.Starters.send_acct_totals();
}
