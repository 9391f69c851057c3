// Signals, reconfiguration and the ordered shutdown.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "FairShare/FairShare.h"
#include "FairShare/FairShareHashtable.h"
#include "fwork/RASModule.h"
#include "reservation/Reservation.h"
#include "schedd/JobSpoolWriter.h"
#include "schedd/KmDaemon.h"
#include "schedd/ScheddShutdownOutboundTransaction.h"
#include "spool/FairShareQueue.h"
#include "spool/JobQueue.h"
#include "spool/ReservationQueue.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/EndProcess.h"
#include "util/Debug.h"
#include "util/Printer.h"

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

// Sends one shutdown notice and waits until it was sent or given up. A
// manager queue stuck behind a transaction that retries for ever is purged
// after kShutdownWaitMs, which ends the notice too, so shutdown goes on.
constexpr int kShutdownWaitMs = 30000;

// The semaphore outlives the wait (the process ends after shutdown), so a
// notice that posts it as the waiter wakes never touches a dead object.
void notify_shutdown(KmDaemon* d, int (CvNetProcess::*queue)(OutboundTransAction*), void (ManagerQueues::*purge)(),
                     Semaphore& sync) {
  auto* t = new ScheddShutdownOutboundTransaction(&sync);
  t->get_ref(__PRETTY_FUNCTION__);
  int queued = (d->*queue)(t);
  t->rel_ref(__PRETTY_FUNCTION__);
  if (!queued) return;
  Thread::BlockingSection b;
  for (int waited = 0; sync.value() <= 0 && waited < kShutdownWaitMs; waited += 20) usleep(20000);
  if (sync.value() <= 0) {
    dprintfx(D_ALWAYS, "%s: the shutdown notice was not sent within %d seconds; its queue is dropped.\n",
             d->myName(), kShutdownWaitMs / 1000);
    (d->managerQueues().*purge)();
  }
  // Posted by the notice when it was sent, given up or dropped.
  sync.p();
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
  dumpReservations("/tmp/SCHEDD.CvReservation");
  init_wakeup_timers();
  number_of_networks = -1;
  dprintfx(D_PARALLEL, "PXR: %s: set number_of_networks = -1 at reconfig\n", fn);
  config_unlock(configLock, fn);
}

FILE* KmDaemon::openDumpFile(const char* path) {
  // The names are fixed and /tmp is shared: whatever stands there, a link
  // planted by someone else included, is removed and the file made anew.
  if (unlink(path) != 0 && errno != ENOENT) return nullptr;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  if (!f) close(fd);
  return f;
}

void KmDaemon::dumpReservations(const char* path) {
  FILE* f = openDumpFile(path);
  if (!f) {
    dprintfx(D_ALWAYS, "%s: cannot write %s: %s\n", __PRETTY_FUNCTION__, path, strerror(errno));
    return;
  }
  shareScheddReservationTree(__PRETTY_FUNCTION__);
  for (Reservation* r = globalScheddReservationTreePath.locate_first(); r;
       r = globalScheddReservationTreePath.locate_next()) {
    string text;
    fprintf(f, "%s\n", r->to_string(text).c_str());
  }
  unlockScheddReservationTree(__PRETTY_FUNCTION__);
  fclose(f);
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
  notify_shutdown(this, &CvNetProcess::queueCollector, &ManagerQueues::purgeCentralManager, cm_sync);
  notify_shutdown(this, &CvNetProcess::queueResourceManager, &ManagerQueues::purgeResourceManager, resmgr_sync);
  managerQueues().shutdown();
  // Nothing periodic may run on what is being released below.
  stopTimers();
  closeListeners();
  wakeUpListenSockets();
  stopConnections(30000);
  waitForListenSockets();
  // What the steps reached is written before the jobs leave the trees.
  spool_writer->stop(10000);
  config_write_lock(configLock, fn);

  lockScheddTree(fn);
  dprintfx(D_ALWAYS, "%s: schedd shutting down with %d jobs on the queue.\n", fn, globalScheddJobTree.count);
  clearScheddTrees(fn);
  unlockScheddTree(fn);
  // The queues are closed, not deleted: a worker thread that is still on its
  // way (a job that has just ended, a step being preserved) may reach one
  // yet, and finds it closed.
  if (jobQueue) jobQueue->close();
  closeHistoryFiles();

  lockScheddReservationTree(fn);
  dprintfx(D_RESERVATION, "RES: %s: schedd shutting down with %d reservations on the queue.\n", fn,
           globalScheddReservationTree.count);
  while (Reservation* r = globalScheddReservationTreePath.locate_last()) {
    globalScheddReservationTreePath.delete_element();
    r->rel_ref(fn);
  }
  unlockScheddReservationTree(fn);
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
