/*
 * Runs a daemon's program under a supervising thread and starts it again after a death until too
 * many deaths are counted. validate first rereads the settings through configParms, without which
 * the paths are empty; startDaemonThread then takes a reference and starts startDaemon, which
 * stays in runDaemon until the daemon is stopped, cannot be spawned or exceeds its limit.
 * terminateDaemon clears _runs_here and signals the child, and waitForEnd waits for the event that
 * spawn ties to the child's end. An end the master did not order shuts the master down through
 * endDaemon.
 */
#include "DaemonProcess.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/CvCluster.h"
#include "net/LocalHost.h"
#include "DaemonNames.h"
#include "ErrorLog.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
// Gives an empty string while there is no cluster, which validate then reports as a missing
// setting. The fallback is static because a reference to it is returned.
const string& cluster_string(int id) {
  static const string empty;
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_string(id) : empty;
}
}  // namespace

DaemonProcess::DaemonProcess() : ref_lock(1, 0, Semaphore::SEM_DEFAULT), _lock(1, 0, Semaphore::SEM_DEFAULT) {
  // A wait on a record whose daemon never ran returns at once.
  _event.post(0);
}

DaemonProcess::~DaemonProcess() {
  // The child's end may be being delivered (posting _event) right now.
  detach();
}

// StarterProcess has no case here, since StartdProcess::validate builds its own. The caller must
// take a reference before any rel_ref: a release at count 0 gives -1 and aborts.
DaemonProcess* DaemonProcess::allocateDaemonProcess(int index) {
  switch (index) {
    case Master::CM:
      return new CMProcess;
    case Master::SCHEDD:
      return new ScheddProcess;
    case Master::STARTD:
      return new StartdProcess;
    case Master::KBDD:
      return new KbddProcess;
    case Master::REGMGR:
      return new RegMgrProcess;
    case Master::RESD:
      return new ResMgrProcess;
    default:
      return nullptr;
  }
}

void DaemonProcess::exec_failure() {
  fprintf(stderr, "Error: exec of %s process failed, errno = %d.\n", _name.c_str(), errno);
}

// An unset core directory replaces the initial /tmp with an empty string, and arguments then
// leaves out -C.
void DaemonProcess::setPaths(const string& name, int exe, int log, int core) {
  _name = name;
  _executable = cluster_string(exe);
  _log = cluster_string(log);
  _coredumpdir = cluster_string(core);
}

void DaemonProcess::configParms() {
  Master* m = Master::theMaster;
  // Without a master the directory and the restart limit keep their earlier values.
  if (!m) return;
  _comm_directory = m->commDirectory();
  _restarts_per_hour = m->RestartsPerHour;
}

void CMProcess::configParms() {
  DaemonProcess::configParms();
  setPaths(cmName, CV_VarCentralManagerExecutable, CV_VarCentralManagerLog, CV_VarNegotiatorCoreDumpDir);
}

void ScheddProcess::configParms() {
  DaemonProcess::configParms();
  setPaths(scheddName, CV_VarScheddExecutable, CV_VarScheddLog, CV_VarScheddCoreDumpDir);
}

void StartdProcess::configParms() {
  DaemonProcess::configParms();
  setPaths(startdName, CV_VarStartdExecutable, CV_VarStartdLog, CV_VarStartdCoreDumpDir);
  _start_drained = Master::theMaster ? Master::theMaster->drain_startd : 0;
}

void KbddProcess::configParms() {
  DaemonProcess::configParms();
  setPaths(kbddName, CV_VarKbddExecutable, CV_VarKbddLog, CV_VarKbddCoreDumpDir);
}

void RegMgrProcess::configParms() {
  DaemonProcess::configParms();
  setPaths(regmgrName, CV_VarRegmgrExecutable, CV_VarRegmgrLog, CV_VarRegmgrCoreDumpDir);
}

void ResMgrProcess::configParms() {
  DaemonProcess::configParms();
  setPaths(resdName, CV_VarResourceManagerExecutable, CV_VarResourceManagerLog,
           CV_VarResourceManagerCoreDumpDir);
}

void StarterProcess::configParms() {
  DaemonProcess::configParms();
  setPaths(starterName, CV_VarStarterExecutable, CV_VarStarterLog, CV_VarStarterCoreDumpDir);
}

int DaemonProcess::validate() {
  // Virtual, so the checks below see the subclass's paths as the configuration has them now.
  configParms();
  if (_executable.empty()) {
    string text = dprintfToBuf(D_ALWAYS, 0, 0, "%s not specified in config file.", _name.c_str());
    error_log(kConfigErrorId, text);
    dprintfx(D_ALWAYS, "%s\n", text.c_str());
    return -1;
  }
  if (access(_executable.c_str(), X_OK) != 0) {
    // Saved before the logging calls, which may change errno.
    int err = errno;
    string text = dprintfToBuf(D_ALWAYS, 0, 0, "%s=%s: cannot execute.", _name.c_str(), _executable.c_str());
    error_log(kConfigErrorId, text);
    dprintfx(D_ALWAYS, "%s accessx rc = %d, errno = %d\n", text.c_str(), -1, err);
    return -1;
  }
  if (_log.empty()) {
    string text = dprintfToBuf(D_ALWAYS, 0, 0, "%s log not specified in config file.", _name.c_str());
    error_log(kConfigErrorId, text);
    dprintfx(D_ALWAYS, "%s\n", text.c_str());
    return -1;
  }
  return 1;
}

int StartdProcess::validate() {
  int rc = DaemonProcess::validate();
  if (rc != 1) return rc;
  // No reference is ever taken on this temporary record, so it is deleted directly and not through
  // rel_ref.
  auto* starter = new StarterProcess;
  rc = starter->validate();
  delete starter;
  return rc;
}

void DaemonProcess::arguments(std::vector<string>& args) {
  args.push_back("-f");
  args.push_back("-c");
  args.push_back(_comm_directory);
  if (!_coredumpdir.empty()) {
    args.push_back("-C");
    args.push_back(_coredumpdir);
  }
}

// Replaces the base's list instead of extending it. A drained start with core directory /c and
// communication directory /d gives -f -d -C /c -c /d.
void StartdProcess::arguments(std::vector<string>& args) {
  args.push_back("-f");
  if (_start_drained) args.push_back("-d");
  if (!_coredumpdir.empty()) {
    args.push_back("-C");
    args.push_back(_coredumpdir);
  }
  args.push_back("-c");
  args.push_back(_comm_directory);
}

std::vector<string> DaemonProcess::commandLine() {
  std::vector<string> line{_name};
  arguments(line);
  return line;
}

int DaemonProcess::spawn() {
  std::vector<string> line = commandLine();
  std::vector<char*> argv;
  // argv borrows the characters of the strings in line, so line must stay unchanged until spawnv
  // has returned.
  for (const string& a : line) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return spawnv(&_event, -1, nullptr, _executable.c_str(), argv.data());
}

int DaemonProcess::get_ref(const char* label) {
  ref_lock.p();
  int n = ++ref_count;
  dprintfx(D_REFCOUNT, "%s : %s reference count incremented to %d\n", label ? label : "", _name.c_str(), n);
  ref_lock.v();
  return n;
}

int DaemonProcess::rel_ref(const char* label) {
  ref_lock.p();
  int n = --ref_count;
  // Traced under the lock: once it is released another holder may delete
  // the record.
  dprintfx(D_REFCOUNT, "%s : %s reference count decremented to %d\n", label ? label : "", _name.c_str(), n);
  if (n < 0) {
    dprintfx(D_ALWAYS, "%s: %s released a reference it never took\n", label ? label : "", _name.c_str());
    abort();
  }
  ref_lock.v();
  if (n == 0) delete this;
  return n;
}

int DaemonProcess::display_ref() {
  ref_lock.p();
  int n = ref_count;
  ref_lock.v();
  return n;
}

void DaemonProcess::startDaemonThread() {
  Master* m = Master::theMaster;
  if (m && m->NotFlag) {
    dprintfx(D_ALWAYS, "NOT Starting \"%s\" because the -n option was specified.\n", _executable.c_str());
    return;
  }
  // Taken for the new thread before it exists: the thread releases it at its end, which may come
  // before Thread::start returns here.
  get_ref(__PRETTY_FUNCTION__);
  ThreadAttrs attrs;
  // Thread::start logs the allocation (or its failure) itself.
  int rc = Thread::start(attrs, startDaemon, this, 0, _name.c_str());
  if (rc < 0) {
    dprintfx(D_ALWAYS, "Cannot start new %s thread. rc = %d\n", _name.c_str(), rc);
    rel_ref(__PRETTY_FUNCTION__);
    // _exit does not flush the stdio buffers, so the last messages are written out first.
    fflush(nullptr);
    _exit(1);
  }
}

void DaemonProcess::startDaemon(void* arg) {
  auto* d = static_cast<DaemonProcess*>(arg);
  daemon_term_rc rc = d->runDaemon();
  Master* m = Master::theMaster;
  if (m) m->configLock.lockConfigRead(__PRETTY_FUNCTION__);
  if (rc == RESTARTS_EXCEEDED && m) m->mail_exceeded_restarts_per_hour(d->_name);
  if (m) m->configLock.unlockConfig(__PRETTY_FUNCTION__);
  d->endDaemon(rc);
  // Must stay the last use of d, as this release deletes the record when the table no longer holds
  // it.
  d->rel_ref(__PRETTY_FUNCTION__);
}

void DaemonProcess::endDaemon(daemon_term_rc rc) {
  if (rc != MASTER_DIRECTED_TERMINATION && Master::theMaster) Master::theMaster->sigShutdown();
}

DaemonProcess::daemon_term_rc DaemonProcess::runDaemon() {
  const char* fn = __PRETTY_FUNCTION__;
  daemon_term_rc result = MASTER_DIRECTED_TERMINATION;
  TracedLock g(_lock, TracedLock::WRITE, fn, __LINE__, "DaemonProcess::_lock");
  for (;;) {
    // Catches a terminateDaemon that came before the first spawn, when there was no child to
    // signal.
    if (_runs_here == 0) {
      if (!_event.is_posted()) _event.post(0);
      result = MASTER_DIRECTED_TERMINATION;
      break;
    }
    if (!_event.is_posted()) _event.post(0);
    // Cleared before the spawn and under _lock: a reset after it could wipe out the post for a
    // child that ends at once, and the wait below would never return.
    _event.reset();
    // The master runs as root: every daemon starts as root.
    int pid = spawn();
    if (pid < 0) {
      dprintfx(D_ALWAYS, "Cannot spawn new %s Process\n", _name.c_str());
      // No child exists whose end would post the event, so waitForEnd would hang without this.
      if (!_event.is_posted()) _event.post(0);
      result = INSUFFICIENT_MEMORY;
      break;
    }
    dprintfx(D_ALWAYS, "%s started, pid = %d\n", _name.c_str(), pid);
    error_log(kStartedId,
              dprintfToBuf(D_ALWAYS, 0, 0, "Started %s, pid and pgroup = %d", _name.c_str(), pid));
    // The lock is free while the child runs. Held across the wait, it would block terminateDaemon
    // and sendSignal, and the daemon could not be stopped.
    g.release();
    _event.wait();
    // The status has the form wait gives: the low seven bits are the signal, the next byte the
    // exit code. So 11 means killed by signal 11, and 256 means exit code 1.
    int status = exitStatus();
    // A SIGKILL is the administrator's (or the system's): no obituary.
    if (_runs_here == 1 && (status & 0x7f) != 9 && _restarts == 0 && Master::theMaster) {
      // Reached only while no death is counted, so a daemon that keeps dying brings one obituary
      // until decrementRestartCount has taken _restarts back to 0.
      Master* m = Master::theMaster;
      m->configLock.lockConfigRead(fn);
      m->obituary(status, _name, _executable, _log);
      m->configLock.unlockConfig(fn);
    }
    g.relock(__LINE__);
    // Looked at again under the lock, because terminateDaemon may have run during the wait. An
    // ordered end is neither logged as a death nor counted.
    if (_runs_here == 0) {
      result = MASTER_DIRECTED_TERMINATION;
      break;
    }
    string machine = local_host_name();
    if ((status & 0x7f) != 0)
      dprintfx(D_ALWAYS, "\"%s\" on \"%s\" died due to signal %d, attempting to restart\n", _name.c_str(),
               machine.c_str(), status & 0x7f);
    else
      dprintfx(D_ALWAYS,
               "\"%s (configured as %s)\" on \"%s\" exited with status %d, attempting to restart.\n",
               _name.c_str(), _executable.c_str(), machine.c_str(), (status >> 8) & 0xff);
    error_log(kDiedId, dprintfToBuf(D_ALWAYS, 0, 0, "The %s (process %d) died.\n", _name.c_str(), pid));
    _restarts++;
    // The limit is the number of restarts allowed, not of deaths. With a limit of 2 and no
    // decrement between, the first two deaths restart the daemon and the third makes 3 > 2 and
    // ends the loop.
    if (_restarts > _restarts_per_hour) {
      result = RESTARTS_EXCEEDED;
      break;
    }
  }
  g.release();
  return result;
}

void DaemonProcess::terminateDaemon() {
  TracedLock g(_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "DaemonProcess::_lock");
  // Cleared under the same lock as the signal is sent, so the supervising thread finds 0 once the
  // child has ended and does not start another. This call does not wait for that end.
  _runs_here = 0;
  int pid = getPid();
  if (pid > 0 && !hasExited()) ::kill(pid, SIGTERM);
}

void DaemonProcess::sendSignal(int sig) {
  TracedLock g(_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "DaemonProcess::_lock");
  int pid = getPid();
  // kill takes 0 and negative numbers as process groups, and the number of a child already reaped
  // may belong to another process, hence both tests.
  if (pid > 0 && !hasExited()) ::kill(pid, sig);
}

void DaemonProcess::reconfigDaemon() {
  sendSignal(SIGHUP);
}

// Forgives one counted death. With a limit of 2 and a count of 2, the next death brings the count
// to 2 again instead of 3, and the daemon is restarted.
void DaemonProcess::decrementRestartCount() {
  TracedLock g(_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "DaemonProcess::_lock");
  if (_restarts > 0) _restarts--;
}

// Meant to follow terminateDaemon: without it the supervising thread may start a new child as soon
// as the old one has ended.
void DaemonProcess::waitForEnd() {
  _event.wait();
}
