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
constexpr const char* kTableLock = "Lock for starter table";
constexpr const char* kCountLock = "shutdown_count_lock";
}  // namespace

void StarterTable::incrShutdownActiveCount() {
  TracedLock g(shutdown_count_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kCountLock);
  int was = shutdown_active_count++;
  int now = shutdown_active_count;
  g.release();
  dprintfx(D_FULLDEBUG, "shutdown_active_count increased from %d to %d\n", was, now);
}

// The shutdown lock is taken only when this thread does not hold it
// exclusive already: the shutdown itself lets reports go (kill_starters),
// and one that no queue takes ends, and counts down, on its thread.
void StarterTable::decrShutdownActiveCount() NO_THREAD_SAFETY_ANALYSIS {
  const char* fn = __PRETTY_FUNCTION__;
  Startd* d = Startd::theStartd;
  Thread* self = Thread::getThread();
  bool own_shutdown = self && d->shutdown_lock.getWriteLockHolder() == self;
  if (!own_shutdown) d->shutdownShareLock(fn);
  TracedLock g(shutdown_count_lock, TracedLock::WRITE, fn, __LINE__, kCountLock);
  if (shutdown_active_count > 0) {
    int was = shutdown_active_count--;
    dprintfx(D_FULLDEBUG, "shutdown_active_count decreased from %d to %d\n", was, shutdown_active_count);
  }
  bool cancel_wait = d->shutting_down && shutdown_active_count < 1;
  g.release();
  if (!own_shutdown) d->shutdownUnLock(fn);
  if (!cancel_wait) return;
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
  int active = shutdownActiveCount();
  if (active > 0) {
    dprintfx(D_ALWAYS, "Attempt to shut down with %d active starters. Will wait up to %d seconds.\n", active,
             kActiveWaitSeconds);
    // No count can fall while the shutdown lock is held here, so a post
    // left from before belongs to no wait: this one starts unposted.
    shutdown_event.reset();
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
  std::vector<StartdStep*> steps;
  TracedLock g(*this, TracedLock::READ, fn, __LINE__, kTableLock);
  for (StartdStep* s : table)
    if (s->StarterPid >= 1) {
      s->ref(fn);
      steps.push_back(s);
    }
  g.release();
  for (StartdStep* s : steps) {
    StatusLockGuard statusHold(*s, fn);
    if (s->_status && s->_status->state() == Status::STATE_READY) s->processStatusAlways();
    statusHold.release();
    s->unref(fn);
  }
}

void StarterTable::kill_starters(int signal) {
  const char* fn = __PRETTY_FUNCTION__;
  // The usage of the starters' children would be collected from the
  // process table here, before the last reports go.
  std::vector<StartdStep*> steps;
  TracedLock g(*this, TracedLock::READ, fn, __LINE__, kTableLock);
  for (StartdStep* s : table) {
    s->ref(fn);
    steps.push_back(s);
  }
  g.release();
  for (StartdStep* s : steps) {
    ChildrenStatusGuard childrenHold(*s, fn);
    s->sendHierarchicalStatus(true);
    childrenHold.release();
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
