// Start of service: the spool read back (KmDaemonRecovery.cpp), the
// listeners, the timers and the first word to the managers.
#include <cstring>

#include "config/CvCluster.h"
#include "net/Machine.h"
#include "KmDaemon.h"
#include "thread/Thread.h"
#include "util/Debug.h"

void KmDaemon::startThreads() {
  readReservationQueue();
  readJobQueue();
  readFairShareQueue();
  if (!cv_simulator) {
    // Thread::start reports a thread it cannot start itself.
    ThreadAttrs attrs;
    Thread::start(attrs, hostnameResolutionThread, 0, "KmDaemon::hostnameResolutionThread");
  }
  // The stream port, then the status port.
  CvNetProcess::startThreads();
  handleOpenReturn(openStreamListener(statusStreamPort()) < 0 ? -1 : 0);
  init_wakeup_timers();
  resetCM();
  resetResMgr();
}

void KmDaemon::hostnameResolutionThread() {
  const char* fn = "static void KmDaemon::hostnameResolutionThread()";
  dprintfx(D_COMMAND_TRACE, "%s: Entered\n", fn);
  std::vector<Machine*> machines = Machine::snapshot("MachineSync");
  dprintfx(D_COMMAND_TRACE, "%s: Copied to machine list\n", fn);
  for (Machine* m : machines) {
    dprintfx(D_COMMAND_TRACE, "%s: resolving %s\n", fn, m->name());
    m->get_addr_info();
    m->rel_ref("MachineSync");
  }
  dprintfx(D_COMMAND_TRACE, "%s: Exiting\n", fn);
}

void KmDaemon::init_wakeup_timers() {
  int secs = CvConfig::this_cluster ? CvConfig::this_cluster->get_int(CV_VarScheddInterval) : 0;
  int ms;
  if (secs != 0) {
    dprintfx(D_ALWAYS, "init_wakeup_timers: Set SCHEDD_INTERVAL to %d.\n", secs);
    ms = secs * 1000;
  } else {
    dprintfx(D_ALWAYS, "init_wakeup_timers: Using default SCHEDD_INTERVAL %d.\n", 120);
    ms = 120000;
  }
  context_timer.update_interval(ms);

  int ckpt = CvConfig::this_cluster ? CvConfig::this_cluster->get_int(CV_VarCkptCleanupInterval) : 0;
  if (ckpt < 1) {
    ckpt_cleanup_timer.update_interval(0);
    return;
  }
  dprintfx(D_ALWAYS, "init_wakeup_timers: Set CKPT_CLEANUP_INTERVAL to %d.\n", ckpt);
  ckpt_cleanup_timer.update_interval(ckpt * 1000);
  ckpt_cleanup_timer.wakeup();
}

void KmDaemon::stopTimers() {
  context_timer.update_interval(0);
  ckpt_cleanup_timer.update_interval(0);
  _ras_timer.update_interval(0);
  context_timer.wait_till_inactive();
  ckpt_cleanup_timer.wait_till_inactive();
  _ras_timer.wait_till_inactive();
}

ContextTimer::~ContextTimer() {
  update_interval(0);
  wait_till_inactive();
}

void ContextTimer::IntervalAction() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  if (!d || d->shutting_down) return;
  d->check_orphan();
  d->updateCentralManager();
  d->updateResourceManager();
  KmDaemon::checkSpool();
}
