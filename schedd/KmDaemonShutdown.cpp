// Signals, reconfiguration and the ordered shutdown.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FairShare/FairShare.h"
#include "FairShare/FairShareHashtable.h"
#include "fwork/RASModule.h"
#include "reservation/Reservation.h"
#include "JobSpoolWriter.h"
#include "KmDaemon.h"
#include "ScheddShutdownOutboundTransaction.h"
#include "FairShare/FairShareQueue.h"
#include "spool/JobQueue.h"
#include "spool/ReservationQueue.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/EndProcess.h"
#include "util/Debug.h"
#include "util/Printer.h"
#include "ScheddLockGuards.h"

namespace {
const char* state_text(Semaphore& s) {
  return s.value() > 0 ? "Unlocked" : "Locked";
}

void config_write_lock(SemaphoreConfig& lock, const char* fn) {
  dprintfx(D_LOCKING, "LOCK: %s: Attempting to lock Configuration for write, (Current state is %s)\n", fn,
           state_text(lock));
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&lock, LOCK_REQUEST, 1, fn, __LINE__, "Configuration Lock");
  lock.p();
  dprintfx(D_LOCKING, "%s: Got Configuration write lock, (Current state is %s)\n", fn, state_text(lock));
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&lock, LOCK_HOLD, 1, fn, __LINE__, "Configuration Lock");
}

void config_unlock(SemaphoreConfig& lock, const char* fn) {
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&lock, LOCK_RELEASE, 2, fn, __LINE__, "Configuration Lock");
  lock.v();
  dprintfx(D_LOCKING, "LOCK: %s: Unlocked Configuration, (Current state is %s, remaining shared locks = %d)\n", fn,
           state_text(lock), lock.reader_count());
}

// The shutdown notices are a courtesy (a manager learns of a daemon that has
// gone without them), so together they get kShutdownWaitMs. A manager queue
// stuck behind a transaction that waits for an answer, or waiting to retry a
// manager that cannot be reached, is purged then, which ends its notice too.
constexpr int kShutdownWaitMs = 2000;
// How long a purged queue's worker may take to let go of its notice.
constexpr int kShutdownPurgeWaitMs = 1000;

struct ShutdownNotice {
  int (CvNetProcess::*queue)(OutboundTransAction*);
  void (ManagerQueues::*purge)();
  // Outlives the wait (the process ends after shutdown), so a notice that
  // posts it late never touches a dead object.
  Semaphore* sync;
  bool queued = false;
};

bool posted(const ShutdownNotice& n) {
  return !n.queued || n.sync->value() > 0;
}

// Waits until every queued notice has posted or ms have passed; true when
// all have.
bool wait_posted(const std::vector<ShutdownNotice>& notices, int ms) {
  auto all = [&] {
    for (const auto& n : notices)
      if (!posted(n)) return false;
    return true;
  };
  for (int waited = 0; !all() && waited < ms; waited += 20) usleep(20000);
  return all();
}

// Queues every notice at once and waits for them together.
void notify_shutdown(KmDaemon* d, std::vector<ShutdownNotice>& notices) {
  for (auto& n : notices) {
    auto* t = new ScheddShutdownOutboundTransaction(n.sync);
    t->get_ref(__PRETTY_FUNCTION__);
    n.queued = (d->*n.queue)(t) != 0;
    t->rel_ref(__PRETTY_FUNCTION__);
  }
  Thread::BlockingSection b;
  if (!wait_posted(notices, kShutdownWaitMs)) {
    for (const auto& n : notices) {
      if (posted(n)) continue;
      dprintfx(D_ALWAYS, "%s: a shutdown notice was not sent within %d seconds; its queue is dropped.\n",
               d->myName(), kShutdownWaitMs / 1000);
      (d->managerQueues().*n.purge)();
    }
    if (!wait_posted(notices, kShutdownPurgeWaitMs))
      dprintfx(D_ALWAYS, "%s: a shutdown notice is still being sent; shutdown goes on without it.\n",
               d->myName());
  }
  // Posted by each notice when it was sent, given up or dropped.
  for (auto& n : notices)
    if (n.queued && n.sync->value() > 0) n.sync->p();
}
}  // namespace

void KmDaemon::set_sigs() {
  CvNetProcess::set_sigs();
}

void KmDaemon::handleSigterm() {
  dprintfx(D_TRANSACTION, "SIGTERM occurred, exiting.\n");
  shutdown();
}

void KmDaemon::handleSigquit() {
  dprintfx(D_TRANSACTION, "SIGQUIT occurred, exiting.\n");
  shutdown();
}

void KmDaemon::handleSigint() {
  dprintfx(D_TRANSACTION, "SIGINT occurred, exiting.\n");
  shutdown();
}

void KmDaemon::handleSighup() {
  const char* fn = "virtual void KmDaemon::handleSighup()";
  dprintfx(D_TRANSACTION, "SIGHUP occurred. Rereading configuration files.\n");
  config_write_lock(configLock, fn);
  if (FairShare::isOn()) globalScheddFairShareHashtable->update_all(fn, 0);
  init_params();
  if (FairShare::isOn()) globalScheddFairShareHashtable->print("Schedd::reconfig");
  dumpReservations(kReservationDumpFile);
  print_Step(kStepDumpFile);
  init_wakeup_timers();
  number_of_networks = -1;
  dprintfx(D_PARALLEL, "PXR: %s: set number_of_networks = -1 at reconfig\n", fn);
  config_unlock(configLock, fn);
}

void KmDaemon::shutdown() {
  const char* fn = "void KmDaemon::shutdown()";
  int rc = exitcode;
  if (shutting_down.exchange(1)) {
    fflush(nullptr);
    _exit(rc);
  }
  dprintfx(D_ALWAYS, "%s shutting down now.\n", myName());
  static Semaphore cm_sync(0, 0, Semaphore::SEM_DEFAULT);
  static Semaphore resmgr_sync(0, 0, Semaphore::SEM_DEFAULT);
  std::vector<ShutdownNotice> notices = {
      {&CvNetProcess::queueCollector, &ManagerQueues::purgeCentralManager, &cm_sync},
      {&CvNetProcess::queueResourceManager, &ManagerQueues::purgeResourceManager, &resmgr_sync},
  };
  notify_shutdown(this, notices);
  managerQueues().shutdown();
  // Nothing periodic may run on what is being released below.
  stopTimers();
  closeListeners();
  wakeUpListenSockets();
  stopConnections(30000);
  waitForListenSockets();
  // The tags that steps' first runs left reach the database (each write
  // gives up on a server that does not answer).
  energy_.stopTagWrites(10000);
  // What the steps reached is written before the jobs leave the trees.
  spool_writer->stop(10000);
  config_write_lock(configLock, fn);

  ScheddTreeGuard treeLock(*this, TracedLock::WRITE, fn);
  dprintfx(D_ALWAYS, "%s: schedd shutting down with %d jobs on the queue.\n", fn, globalScheddJobTree.count);
  clearScheddTrees(fn);
  treeLock.release();
  // The queues are closed, not deleted: a worker thread that is still on its
  // way (a job that has just ended, a step being preserved) may reach one
  // yet, and finds it closed.
  if (jobQueue) jobQueue->close();
  closeHistoryFiles();

  ReservationTreeGuard resTreeLock(*this, TracedLock::WRITE, fn);
  dprintfx(D_RESERVATION, "RES: %s: schedd shutting down with %d reservations on the queue.\n", fn,
           globalScheddReservationTree.count);
  while (Reservation* r = globalScheddReservationTreePath.locate_last()) {
    globalScheddReservationTreePath.delete_element();
    r->rel_ref(fn);
  }
  resTreeLock.release();
  if (reservationQueue) reservationQueue->close();

  if (fairshareQueue) {
    globalScheddFairShareHashtable->update_all(fn, 0);
    fairshareQueue->close();
  }

  dprintfx(D_ALWAYS, "Shutdown completed. Exiting now.\n");
  if (RASModule* ras = RASModule::getDefRASModule()) ras->finalize();
  if (Printer* p = Printer::refDefPrinter()) {
    if (rc != 0) p->dumpLogsToFile();
    p->disablePrint();
    p->rel_ref();
  }
  end_process(rc);
}
