/*
 * Starts, paces and stops the daemon's interval timers. Configuration values in seconds pass
 * through choose, which turns them into milliseconds and decides whether one timer or two do the
 * accounting and limit passes; apply then hands the result to the timers under the shutdown lock.
 * The pending-transaction timer works apart from this: its owner names a step with monitor and
 * arms it with update_interval, and its action copies that state under tx_lock before looking the
 * step up. Each timer class here stops itself and waits in its own destructor.
 */
#include "IntervalTimers.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "config/CvCluster.h"
#include "Startd.h"
#include "StartdStep.h"
#include "StarterTable.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

namespace {
constexpr const char* kTxLock = "pending tx interval timer";
}  // namespace

// Stopping and waiting belong here rather than in the base: once this destructor has finished,
// IntervalAction no longer dispatches to this class, and an action still running would be using a
// dead object.
ContextTimer::~ContextTimer() {
  update_interval(0);
  wait_till_inactive();
}

void ContextTimer::IntervalAction() {
  d_->check_orphan();
  d_->updateContext();
}

TerminatedJobTimer::~TerminatedJobTimer() {
  update_interval(0);
  wait_till_inactive();
}

void TerminatedJobTimer::IntervalAction() {
  d_->check_terminated_dir(60);
  d_->Starters.verifySteps();
}

PendingTxTimer::PendingTxTimer() : tx_lock(1, 0, Semaphore::SEM_DEFAULT) {}

// The qualified call goes straight to the base, so neither tx_lock nor waitingOn is involved in
// the stop.
PendingTxTimer::~PendingTxTimer() {
  IntervalTimer::update_interval(0);
  wait_till_inactive();
}

// Name the step before arming the timer. With an empty id the action looks nothing up and ends
// without doing anything.
void PendingTxTimer::monitor(const string& step_id) {
  TracedLock g(tx_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kTxLock);
  stepToBeMonitored = step_id;
}

PendingTxTimer::waitType PendingTxTimer::waiting() {
  TracedLock g(tx_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kTxLock);
  waitType w = waitingOn;
  return w;
}

// The inner block gives tx_lock back before the two-argument overload takes it again for itself.
// The cycle is stored first, so an action started by the new interval already finds its number.
void PendingTxTimer::update_interval(int newInterval, waitType newWait, unsigned newCycle) {
  {
    TracedLock g(tx_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kTxLock);
    cycle = newCycle;
  }
  update_interval(newInterval, newWait);
}

void PendingTxTimer::update_interval(int newInterval, waitType newWait) {
  TracedLock g(tx_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kTxLock);
  waitingOn = newWait;
  int current = interval;
  if (newInterval == current) return;
  if (newInterval > 0) {
    dprintfx(D_FULLDEBUG, "Wake up pending tx timer for %s, with interval = %d.\n", stepToBeMonitored.c_str(),
             newInterval);
    IntervalTimer::update_interval(newInterval);
  } else if (newInterval == 0) {
    // Only a running timer is cancelled. With a stored interval of -1, a call with 0 leaves the -1
    // in place and logs nothing.
    if (current > 0) {
      dprintfx(D_FULLDEBUG, "Cancel pending tx timer for %s.\n", stepToBeMonitored.c_str());
      IntervalTimer::update_interval(0);
    }
  } else {
    // Stored only: a negative interval is a stopped timer to the base.
    interval = newInterval;
  }
}

void PendingTxTimer::IntervalAction() {
  const char* fn = __PRETTY_FUNCTION__;
  TracedLock g(tx_lock, TracedLock::READ, fn, __LINE__, kTxLock);
  waitType wait = waitingOn;
  string sid = stepToBeMonitored;
  unsigned armed = cycle;
  // The copies let the lock go before the table and the step are called. This lock ranks inside
  // the step's children status lock, so keeping it across a call into the step could reverse that
  // order.
  g.release();
  dprintfx(D_FULLDEBUG, "%s: Entered with waitingOn = %d.\n", fn, static_cast<int>(wait));
  Startd* d = Startd::theStartd;
  // NTBL_RETRY also passes this test: its step is looked up and its reference returned, but no
  // action is taken for it.
  if (wait != NONE && d) {
    dprintfx(D_FULLDEBUG, "%s: Monitor transactions for step %s.\n", fn, sid.c_str());
    StartdStep* step = nullptr;
    if (!sid.empty()) {
      step = d->Starters.getEntry(sid);
      if (!step) {
        dprintfx(D_ALWAYS, "%s: Could not find corresponding StartdStep for %s.\n", fn, sid.c_str());
        step = d->Starters.getHicEntry(sid);
        if (!step) {
          dprintfx(D_ALWAYS, "%s: Could not find StartdStep for %s in reconstructed table.\n", fn, sid.c_str());
          dprintfx(D_ALWAYS, "%s: Step(%s) does not exist\n", fn, sid.c_str());
        } else {
          dprintfx(D_FULLDEBUG, "%s: Found StartdStep for %s in reconstructed table.\n", fn, sid.c_str());
        }
      }
    }
    if (step) {
      // The copied cycle number goes along so that the step can tell a timeout of a closed roll-up
      // from one of the current roll-up.
      if (wait == HIER_STATUS) step->hierarchicalStatusTimedOut(armed);
      // The last reference may take the step, and this timer, with it:
      // nothing of the timer is touched after this.
      step->unref(fn);
    }
  }
  // fn points to static storage, so this line still works when the timer has been deleted by the
  // unref above.
  dprintfx(D_FULLDEBUG, "%s: Exiting\n", fn);
}

// Needs a timer made with new, and a caller that does not hold tx_lock, since update_interval
// takes it. Setting NONE makes an action that has not yet copied its state do nothing. The pointer
// is dead on return.
void PendingTxTimer::destroy() {
  update_interval(0, NONE);
  wait_till_inactive();
  delete this;
}

namespace {
constexpr int kDefaultSeconds = 300;

int seconds_or_default(int seconds) { return seconds > 0 ? seconds : kDefaultSeconds; }

// Caps instead of wrapping: 2147483 seconds still fit as 2147483000 ms, while 2147484 seconds
// become INT_MAX.
int to_ms(int64_t ms) { return static_cast<int>(std::min<int64_t>(ms, INT_MAX)); }

// The limit interval in milliseconds: JOB_LIMIT_POLICY, or one machine
// update (POLLING_FREQUENCY x POLLS_PER_UPDATE) when that comes sooner.
int64_t limit_ms(int polling_frequency, int polls_per_update, int limit_policy) {
  int64_t polling = static_cast<int64_t>(seconds_or_default(polling_frequency)) * 1000;
  int64_t polls = polls_per_update > 0 ? polls_per_update : 1;
  return std::min(static_cast<int64_t>(seconds_or_default(limit_policy)) * 1000, polling * polls);
}
}  // namespace

IntervalTimers::IntervalTimers(Startd& d) : d_(d), acct_timer(d), limit_timer(d), acct_limit_timer(d) {}

// The casts give the braced list a single element type; three different timer pointer types would
// not compile.
IntervalTimers::~IntervalTimers() {
  // Each timer stops itself as it goes; stopping all first keeps one from
  // starting a pass while another is being torn down.
  for (IntervalTimer* t : {static_cast<IntervalTimer*>(&acct_limit_timer), static_cast<IntervalTimer*>(&limit_timer),
                           static_cast<IntervalTimer*>(&acct_timer)})
    t->update_interval(0);
}

// With polling 60, 2 polls, accounting 300 and limit 300, the limit is min(300000, 120000) =
// 120000 ms; accounting at 300000 is greater, so acct = 300000, limit = 120000 and acct_limit
// stays 0. With accounting 120 the two are equal and acct_limit = 120000 runs alone.
IntervalTimers::Intervals IntervalTimers::choose(int polling_frequency, int polls_per_update, int acct_q_policy,
                                                 int limit_policy) {
  int64_t acct = static_cast<int64_t>(seconds_or_default(acct_q_policy)) * 1000;
  int64_t limit = limit_ms(polling_frequency, polls_per_update, limit_policy);
  Intervals v;
  if (acct <= limit) {
    v.acct_limit = to_ms(acct);
  } else {
    v.acct = to_ms(acct);
    v.limit = to_ms(limit);
  }
  return v;
}

int IntervalTimers::polling_ms(int polling_frequency) {
  return to_ms(static_cast<int64_t>(seconds_or_default(polling_frequency)) * 1000);
}

// The result stays in seconds, unlike that of polling_ms: 45 gives 45, and 0 or -5 gives 60.
int IntervalTimers::hierarchical_wait_s(int configured) {
  constexpr int kDefaultWait = 60;
  return configured > 0 ? configured : kDefaultWait;
}

void IntervalTimers::init_wakeup_timers(CvCluster* c) {
  if (d_.shutting_down || !c) return;
  int polling = c->get_int(CV_VarPollingFrequency);
  int polls = c->get_int(CV_VarPollsPerUpdate);
  int acct = c->get_int(CV_VarJobAcctQPolicy);
  int limit = c->get_int(CV_VarJobLimitPolicy);
  dprintfx(D_ALWAYS, "Configuration keyword: %s = %d seconds\n", "POLLING_FREQENCY", seconds_or_default(polling));
  dprintfx(D_ALWAYS, "Configuration keyword: %s = %d\n", "POLLS_PER_UPDATE", polls > 0 ? polls : 1);
  dprintfx(D_ALWAYS, "Configuration keyword: %s = %d seconds\n", "JOB_ACCT_Q_POLICY", seconds_or_default(acct));
  // Logs the limit in effect, not the configured one: a policy of 300 with polling 60 and 2 polls
  // is shown as 120.
  dprintfx(D_ALWAYS, "Configuration keyword: %s is being set to %d\n", "JOB_LIMIT_POLICY",
           static_cast<int>(limit_ms(polling, polls, limit) / 1000));
  int wait = hierarchical_wait_s(c->get_int(CV_VarHierarchicalStatusWait));
  dprintfx(D_ALWAYS, "Configuration keyword: %s = %d seconds\n", "HIERARCHICAL_STATUS_WAIT", wait);
  d_.hierarchical_status_wait = wait;
  Intervals v = choose(polling, polls, acct, limit);
  // Under the shutdown lock, re-checked: a set-up that overlaps a
  // shutdown restarts no timer.
  ShutdownGuard shutdownHold(d_, TracedLock::WRITE, __PRETTY_FUNCTION__);
  if (d_.shutting_down) return;
  d_.setDaemonTimerIntervals(polling_ms(polling), polls > 0 ? polls : 1);
  apply(v);
}

void IntervalTimers::set_intervals(const Intervals& v) {
  ShutdownGuard shutdownHold(d_, TracedLock::WRITE, __PRETTY_FUNCTION__);
  if (d_.shutting_down) return;
  apply(v);
}

// Zeros matter as much as the other values: choose leaves the unused timers at 0, so one call both
// starts the chosen arrangement and stops the previous one.
void IntervalTimers::apply(const Intervals& v) {
  acct_limit_timer.update_interval(v.acct_limit);
  acct_timer.update_interval(v.acct);
  limit_timer.update_interval(v.limit);
}

// --- Timer set-up: the daemon's own two timers ---
void Startd::setDaemonTimerIntervals(int context_ms, int polls_per_update) {
  PollsPerUpdate = polls_per_update;
  IntervalTimer* context = context_timer_;
  // An unchanged interval is not set again, so re-reading the same configuration leaves the
  // running timer alone.
  if (context && context->interval != context_ms) context->update_interval(context_ms);
  if (terminated_job_timer_ && terminated_job_timer_->interval != TerminatedJobTimer::kIntervalMs)
    terminated_job_timer_->update_interval(TerminatedJobTimer::kIntervalMs);
}

IntervalTimers::Intervals IntervalTimers::intervals() const {
  Intervals v;
  v.acct = acct_timer.interval;
  v.limit = limit_timer.interval;
  v.acct_limit = acct_limit_timer.interval;
  return v;
}
