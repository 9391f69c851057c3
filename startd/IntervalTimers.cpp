#include "IntervalTimers.h"

#include "Startd.h"
#include "StartdStep.h"
#include "StarterTable.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

namespace {
constexpr const char* kTxLock = "pending tx interval timer";
}  // namespace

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

PendingTxTimer::~PendingTxTimer() {
  IntervalTimer::update_interval(0);
  wait_till_inactive();
}

void PendingTxTimer::monitor(const string& step_id) {
  TracedLock g(tx_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kTxLock);
  stepToBeMonitored = step_id;
}

PendingTxTimer::waitType PendingTxTimer::waiting() {
  TracedLock g(tx_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kTxLock);
  waitType w = waitingOn;
  return w;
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
  g.release();
  dprintfx(D_FULLDEBUG, "%s: Entered with waitingOn = %d.\n", fn, static_cast<int>(wait));
  Startd* d = Startd::theStartd;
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
      if (wait == HIER_STATUS) {
        ChildrenStatusGuard childrenHold(*step, fn);
        step->sendHierarchicalStatus(true);
      }
      // The last reference may take the step, and this timer, with it:
      // nothing of the timer is touched after this.
      step->unref(fn);
    }
  }
  dprintfx(D_FULLDEBUG, "%s: Exiting\n", fn);
}

void PendingTxTimer::destroy() {
  update_interval(0, NONE);
  wait_till_inactive();
  delete this;
}
