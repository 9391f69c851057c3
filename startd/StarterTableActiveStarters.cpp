// The starter table's count of active starters and the shutdown's bounded
// wait for it, the re-sending of waiting statuses, and the signalling of
// every starter at shutdown.
#include <vector>

#include "job/Status.h"
#include "Startd.h"
#include "StartdStep.h"
#include "StarterTable.h"
#include "thread/LockTrace.h"
#include "thread/SemaphoreGuard.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

namespace {
constexpr const char* kCountLock = "shutdown_count_lock";
}  // namespace

void StarterTable::incrShutdownActiveCount() {
  TracedLock g(shutdown_count_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kCountLock);
  int was = shutdown_active_count++;
  int now = shutdown_active_count;
  g.release();
  dprintfx(D_FULLDEBUG, "shutdown_active_count increased from %d to %d\n", was, now);
}

// The shutdown lock is not taken here: the count is lowered where a
// report's last reference goes, which may be under a step's status or
// children status lock, and the shutdown lock is taken before those. The
// count lock orders the lowering against the shutdown's wait instead: the
// wait reads the count and clears the event under it, and a count that
// falls to 0 after that posts the event under it, so no wake-up is lost.
void StarterTable::decrShutdownActiveCount() {
  const char* fn = __PRETTY_FUNCTION__;
  Startd* d = Startd::theStartd;
  TracedLock g(shutdown_count_lock, TracedLock::WRITE, fn, __LINE__, kCountLock);
  if (shutdown_active_count > 0) {
    int was = shutdown_active_count--;
    dprintfx(D_FULLDEBUG, "shutdown_active_count decreased from %d to %d\n", was, shutdown_active_count);
  }
  if (!d->shutting_down || shutdown_active_count >= 1) return;
  dprintfx(D_FULLDEBUG, "decrShutdownActiveCount cancelling wait now.\n");
  SemaphoreGuard postHold(shutdown_event.event_sem, SemaphoreGuard::WRITE);
  if (!shutdown_event.is_posted()) shutdown_event.do_post(0);
}

int StarterTable::shutdownActiveCount() {
  TracedLock g(shutdown_count_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kCountLock);
  int n = shutdown_active_count;
  return n;
}

// The shutdown lock is handed back and forth with the named functions,
// which the analysis cannot follow across the wait.
void StarterTable::active_starters_wait() NO_THREAD_SAFETY_ANALYSIS {
  const char* fn = __PRETTY_FUNCTION__;
  Startd* d = Startd::theStartd;
  int active = 0;
  {
    // A post left from before belongs to no wait: this one starts unposted,
    // and a count that falls after the read posts again (see above).
    TracedLock g(shutdown_count_lock, TracedLock::WRITE, fn, __LINE__, kCountLock);
    active = shutdown_active_count;
    if (active > 0) shutdown_event.reset();
  }
  if (active > 0) {
    dprintfx(D_ALWAYS, "Attempt to shut down with %d active starters. Will wait up to %d seconds.\n", active,
             kActiveWaitSeconds);
    shutdown_timer.enable(kActiveWaitSeconds * 1000, &shutdown_event);
    Timer::Status armed = shutdown_timer.status();
    if (armed != Timer::NOTSET && armed != Timer::EXPIRED) {
      d->shutdownUnLock(fn);
      {
        Thread::BlockingSection b;
        shutdown_event.wait();
      }
      d->shutdownLock(fn);
      shutdown_timer.cancel();
    }
  }
  active = shutdownActiveCount();
  if (active > 0)
    dprintfx(D_ALWAYS, "Shutting down with %d active starters\n", active);
  else
    dprintfx(D_ALWAYS, "Queued work completed. Exiting now.\n");
}

void StarterTable::verifySteps() {
  const char* fn = __PRETTY_FUNCTION__;
  std::vector<StartdStep*> steps = copySteps(fn, true);
  for (StartdStep* s : steps) {
    StatusLockGuard statusHold(*s, fn);
    if (s->_status && s->_status->state() == Status::STATE_READY) s->processStatusAlways();
    statusHold.release();
    s->unref(fn);
  }
}

void StarterTable::kill_starters(int signal) {
  const char* fn = __PRETTY_FUNCTION__;
  // The usage since the last sample goes with the last reports: the
  // starters' own final reports are refused once the shutdown has begun.
  calc_job_usage(0, nullptr);
  std::vector<StartdStep*> steps = copySteps(fn);
  for (StartdStep* s : steps) {
    // The step's status is read for the report while a start's rejection
    // may be writing it: the status lock first, as every report takes it.
    StatusLockGuard statusHold(*s, fn);
    ChildrenStatusGuard childrenHold(*s, fn);
    s->sendHierarchicalStatus(true);
    childrenHold.release();
    statusHold.release();
    StepLockGuard stepHold(*s, fn);
    if (s->StarterPid > 0) s->kill_starter(signal);
    stepHold.release();
    s->unref(fn);
  }
}

void StartdStep::countActiveStarter() {
  if (active_counted.exchange(true)) return;
  if (Startd* d = Startd::theStartd) d->Starters.incrShutdownActiveCount();
}

void StartdStep::uncountActiveStarter() {
  if (!active_counted.exchange(false)) return;
  if (Startd* d = Startd::theStartd) d->Starters.decrShutdownActiveCount();
}
