// The execution daemon's orderly shutdown on SIGTERM: every starter is
// signalled and waited for (bounded), the timers and listeners stop, the
// resource manager is told, and the process ends with exit code 0.
#include <unistd.h>

#include "IntervalTimers.h"
#include "Startd.h"
#include "StartdShutdownOutboundTransaction.h"
#include "thread/LockTrace.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/EndProcess.h"
#include "util/Printer.h"
#include "util/Ref.h"
#include "StartdLockGuards.h"

#include <signal.h>

namespace {
// How long the shutdown notice may take before its queue is dropped, and
// how long the connections still being served get to end.
constexpr int kNoticeWaitMs = 30000;
constexpr int kConnectionsWaitMs = 10000;

// Waits until sync has been released (the notice was sent, given up or
// dropped) or ms have passed; true when released.
bool wait_released(Semaphore& sync, int ms) {
  Thread::BlockingSection b;
  for (int waited = 0; sync.value() <= 0 && waited < ms; waited += 20) usleep(20000);
  return sync.value() > 0;
}
}  // namespace

void Startd::handleSigterm() {
  dprintfx(D_TRANSACTION, "Received SIGTERM, killing child processes.\n");
  sigShutdown();
}

void Startd::sigShutdown() {
  ThreadAttrs attrs;
  int rc = Thread::start(attrs, startShutdown, this, 0, "Startd::startShutdown");
  if (rc < 0) {
    dprintfx(D_ALWAYS, "Cannot start new shutdown thread. rc = %d\n", rc);
    die(1);
  }
}

void Startd::startShutdown(void* startd) { static_cast<Startd*>(startd)->shutdown(); }

void Startd::cancelAllTimers() {
  // The combined accounting and limit timer is stopped too: a pass still
  // running could otherwise go on through the freezer clean-up and exit.
  IntervalTimer* all[] = {context_timer_, timers.acctTimer(), timers.limitTimer(), terminated_job_timer_,
                          timers.acctLimitTimer()};
  for (IntervalTimer* t : all)
    if (t) t->update_interval(0);
  for (IntervalTimer* t : all)
    if (t) t->wait_till_inactive();
}

void Startd::startTerminatedJobTimer() {
  if (terminated_job_timer_) return;
  terminated_job_timer_ = new TerminatedJobTimer(this);
  terminated_job_timer_->update_interval(TerminatedJobTimer::kIntervalMs);
}

void Startd::shutdown() {
  const char* fn = __PRETTY_FUNCTION__;
  ShutdownGuard shutdownHold(*this, TracedLock::WRITE, fn);
  if (shutting_down) {
    shutdownHold.release();
    return;
  }
  dprintfx(D_ALWAYS, "%s shutting down now.\n", myName());
  // From here on no step is admitted, no pass runs and no starter is
  // recovered.
  shutting_down = 1;
  Starters.kill_starters(SIGTERM);
  Starters.active_starters_wait();
  shutdownHold.release();
  Starters.prestarters.clean();

  cancelAllTimers();
  wakeUpListenSockets();

  // Outlives the wait: a notice that is still being sent after its queue
  // was dropped releases it late.
  static Semaphore shutdown_sync(0, 0, Semaphore::SEM_DEFAULT);
  dprintfx(D_LOCKING, "LOCK: (%s) Initialized lock shutdown_sync as held exclusive.  Current state is %s, %d shared locks\n",
           fn, shutdown_sync.state(), shutdown_sync.reader_count());
  auto notice = Ref<StartdShutdownOutboundTransaction>(new StartdShutdownOutboundTransaction(shutdown_sync), fn);
  // The notice goes to the region manager when one is bound, else to the
  // resource manager.
  const bool to_region_manager = queueRegionalManager(notice.get()) != 0;
  int queued = to_region_manager ? 1 : queueResourceManager(notice.get());
  notice.reset();
  if (queued && !wait_released(shutdown_sync, kNoticeWaitMs)) {
    dprintfx(D_ALWAYS, "%s: the shutdown notice was not sent within %d seconds; it is dropped.\n", myName(),
             kNoticeWaitMs / 1000);
    // Dropped from the queue that holds it, so that nothing retries it
    // while the daemon ends.
    if (to_region_manager)
      regional_manager_.shutdown();
    else
      managerQueues().purgeResourceManager();
  }

  waitForListenSockets();
  // A transaction that still waits on its peer would hold the
  // configuration for ever: the connections are ended first.
  stopConnections(kConnectionsWaitMs);
  configLock.lockConfigWrite(fn);
  // What the jobs left behind in their freezer groups goes with them.
  tracking.process_tracking_freezer_umount();
  dprintfx(D_ALWAYS, "Shutdown completed. Exiting now.\n");
  if (Printer* p = Printer::refDefPrinter()) {
    p->disablePrint();
    p->rel_ref();
  }
  end_process(0);
}
