// The master's signals, its orderly shutdown, the recycle and the
// reconfiguration.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fwork/ConfigHold.h"
#include "fwork/RASModule.h"
#include "net/LocalHost.h"
#include "DaemonNames.h"
#include "DaemonProcess.h"
#include "Master.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/EndProcess.h"
#include "util/Debug.h"
#include "util/Printer.h"

void Master::reconfigThread(void* arg) {
  auto* m = static_cast<Master*>(arg);
  const char* fn = __PRETTY_FUNCTION__;
  m->configLock.lockConfigRead(fn);
  m->reconfigCmd();
  m->configLock.unlockConfig(fn);
}

void Master::handleSighup() {
  dprintfx(D_ALWAYS, "Received SIGHUP. Rereading configuration files...\n");
  // Signal handlers run on the framework's signal thread, which also
  // delivers the ends of the daemons; the reconfiguration waits for
  // daemons it stops, so it runs on a thread of its own.
  master_start_thread(reconfigThread, this, "Cannot start new reconfiguration thread. rc = %d\n");
}

void Master::handleSigint() {
  dprintfx(D_ALWAYS, "Received SIGINT. Killing and restarting all daemons...\n");
  master_start_thread(sigintShutdownRestart, this, "Cannot start new shutdown-restart thread. rc = %d\n");
}

void Master::handleSigquit() {
  dprintfx(D_ALWAYS, "Received SIGQUIT, shutting down master...\n");
  sigShutdown();
}

void Master::handleSigterm() {
  dprintfx(D_ALWAYS, "Received SIGTERM, shutting down master...\n");
  sigShutdown();
}

void Master::handleSigusr2() {
  CvNetProcess::handleSigusr2();
  sendSigToDaemons(SIGUSR2);
}

bool Master::shuttingDown() {
  TracedLock g(shutting_down_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "shutting_down_lock");
  bool active = shutting_down == SHUTDOWN_ACTIVE;
  return active;
}

void Master::sigShutdown(int rc) {
  bool already;
  TracedLock g(shutting_down_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "shutting_down_lock");
  already = shutting_down == SHUTDOWN_ACTIVE;
  if (!already) {
    shutdown_rc = rc;
    shutting_down = SHUTDOWN_ACTIVE;
  }
  g.release();
  if (already) return;
  master_start_thread(startShutdown, this, "Cannot start new shutdown thread. rc = %d\n");
}

void Master::shutdownCmd() {
  dprintfx(D_ALWAYS, "Master shutting down now.\n");
  sigShutdown();
}

void Master::stopTimers() {
  theRestartTimer.update_interval(0);
  cm_role.stopTimer();
  resd_role.stopTimer();
  regmgr_role.stopTimer();
  active_schedds.stop();
  stop_fs_monitor();
}

void Master::startShutdown(void* arg) {
  auto* m = static_cast<Master*>(arg);
  // The database thread ends first: no reconfiguration of its starts
  // daemons while they are stopped.
  m->configService().stop();
  m->stopTimers();
  m->modifyTCPreuse();
  m->terminateDaemons();
  m->terminateUserProcesses();
  m->shutdown();
}

void Master::sigintShutdownRestart(void* arg) {
  auto* m = static_cast<Master*>(arg);
  m->modifyTCPreuse();
  m->terminateDaemons();
  m->restoreTCPreuse();
  m->terminateUserProcesses();
  m->moveDaemons();
}

void Master::exit(int rc) {
  bool already;
  TracedLock g(shutting_down_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "shutting_down_lock");
  already = shutting_down == SHUTDOWN_ACTIVE;
  if (!already) {
    shutting_down = SHUTDOWN_ACTIVE;
    shutdown_rc = rc;
  }
  g.release();
  if (already) {
    dprintfx(D_ALWAYS, "Master::exit() called during shutdown, exiting immediately.\n");
    fflush(nullptr);
    _exit(1);
  }
  shutdown();
}

void Master::shutdown() {
  closeListeners();
  wakeUpListenSockets();
  restoreTCPreuse();
  {
    // The roles and the RAS module change only under the exclusive hold.
    ConfigHold hold(__PRETTY_FUNCTION__);
    // A master that took part in a role wrote its RAS log.
    if (CM_state() != 0 || RESD_state() != 0 || RegMgr_state() != 0)
      if (RASModule* ras = RASModule::getDefRASModule()) ras->finalize();
  }
  queues.shutdown();
  stopConnections(10000);
  waitForListenSockets();
  if (Printer* p = Printer::refDefPrinter()) {
    if (shutdown_rc != 0) p->dumpLogsToFile();
    p->disablePrint();
    p->rel_ref();
  }
  end_process(shutdown_rc);
}

void Master::restart_master() {
  bool already;
  TracedLock g(shutting_down_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "shutting_down_lock");
  already = shutting_down == SHUTDOWN_ACTIVE;
  if (!already) shutting_down = SHUTDOWN_ACTIVE;
  g.release();
  if (already) return;
  closeListeners();
  modifyTCPreuse();
  terminateDaemons();
  restoreTCPreuse();
  terminateUserProcesses();
  if (seteuid(0) == 0) {
    fflush(nullptr);
    // The new master starts with a process's mask, not this thread's (the
    // framework's threads block SIGCHLD).
    Thread::clearSignalMask();
    execl(MasterExec.c_str(), program_name_.c_str(), "-r", static_cast<char*>(nullptr));
  }
  dprintfx(D_ALWAYS, "Error: Exec of \"%s\" on \"%s\" failed - errno = %d. Corvane will be terminated.\n",
           masterName, local_host_name().c_str(), errno);
  TracedLock g2(shutting_down_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "shutting_down_lock");
  shutting_down = SHUTDOWN_NOT_ACTIVE;
  g2.release();
  sigShutdown();
}

void Master::reconfigCmd() {
  const char* fn = __PRETTY_FUNCTION__;
  reconfig_count++;
  configLock.unlockConfig(fn);
  // The configurator may take long (a database that does not answer): it
  // runs with no Configuration lock held, and the master's commands are
  // answered meanwhile.
  refreshConfigSegment();
  configLock.lockConfigWrite(fn);
  // An active alternate gives its role back before the lists are read
  // again; the primary keeps it. A step back changes the role's fields,
  // which the role timers read under a shared hold: it runs exclusive.
  if ((MachineType & 0x40) && CM_state() == 2) exit_CM_state(0);
  if ((MachineType & 0x1000) && RESD_state() == 2) exit_RESD_state(0);
  if ((MachineType & 0x400) && RegMgr_state() == 2) exit_RegMgr_state(0);
  showMessageSaveDir = 1;
  init_params();
  configLock.unlockConfig(fn);
  configLock.lockConfigRead(fn);
  moveDaemons();
  if (RESD_state() == 2)
    active_schedds.start();
  else
    active_schedds.stop();
}
