// The daemon set: which daemons run here, starting, stopping and
// reconfiguring them, the restart counts, and the mails about them.
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <string>

#include "config/CvCluster.h"
#include "config/CvKeywordStanza.h"
#include "config/CvRegion.h"
#include "config/CvMachine.h"
#include "net/LocalHost.h"
#include "fwork/LocalMailer.h"
#include "net/Machine.h"
#include "DaemonProcess.h"
#include "Master.h"
#include "thread/LockTrace.h"
#include "thread/Process.h"
#include "util/Debug.h"

namespace {
const char* yes_no(int v) {
  return v ? "true" : "false";
}

string first_of(const Vector<string>& list) {
  if (list.size() == 0) return string();
  return const_cast<Vector<string>&>(list)[0];
}

bool names_this_machine(const std::string& name) {
  return !name.empty() && Machine::nameCompare(name.c_str(), local_host_name().c_str()) == 0;
}

// The administrators as mail recipients, each followed by one blank; empty
// when the list is empty or its first name is.
string recipients() {
  CvCluster* c = CvConfig::this_cluster;
  if (!c) return string();
  const Vector<string>& admins = c->get_administrator_list();
  if (first_of(admins).empty()) return string();
  string to;
  for (int i = 0; i < admins.size(); ++i) {
    to += const_cast<Vector<string>&>(admins)[i];
    to += " ";
  }
  return to;
}

// Appends a file line by line (pieces of at most 8191 characters).
void append_file(LocalMailer& mail, const string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) {
    dprintfx(D_ALWAYS, "Can't open %s\n", path.c_str());
    mail.append_line("Can't open %s\n", path.c_str());
    return;
  }
  char buf[8192];
  while (fgets(buf, sizeof buf, f)) mail.append_line("%s", buf);
  fclose(f);
}
}  // namespace

void Master::copyLastLines(const string& from, const string& to, int lines) {
  std::deque<std::string> last;
  std::ifstream in(from.c_str());
  std::string line;
  while (lines > 0 && std::getline(in, line)) {
    last.push_back(line);
    if (static_cast<int>(last.size()) > lines) last.pop_front();
  }
  unlink(to.c_str());
  std::ofstream out(to.c_str(), std::ios::trunc);
  for (const std::string& l : last) out << l << '\n';
}

void Master::runnableDaemons(std::vector<int>& wanted) {
  const char* fn = __PRETTY_FUNCTION__;
  wanted.assign(MAX_DAEMON_COUNT, 0);
  CvCluster* c = CvConfig::this_cluster;
  if (!c) return;
  std::string cm = first_of(c->get_central_manager_list()).c_str();
  if (names_this_machine(cm)) {
    wanted[CM] = 1;
    dprintfx(D_FULLDEBUG, "%s - CM_runs_here = true\n", fn);
  }
  if (names_this_machine(c->get_primary_resd().c_str())) {
    wanted[RESD] = 1;
    dprintfx(D_FULLDEBUG, "%s - RESD_runs_here = true\n", fn);
  }
  std::string region;
  if (CvConfig* m = CvConfig::get_stanza(local_host_name(), CV_MachineType)) {
    wanted[STARTD] = m->get_int(CV_VarStartdRunsHere) ? 1 : 0;
    wanted[SCHEDD] = m->get_int(CV_VarScheddRunsHere) ? 1 : 0;
    region = m->get_string(CV_VarMachineRegion).c_str();
    m->rel_ref(fn);
  }
  dprintfx(D_FULLDEBUG, "%s - Startd_runs_here = %s\n", fn, yes_no(wanted[STARTD]));
  dprintfx(D_FULLDEBUG, "%s - Schedd_runs_here = %s\n", fn, yes_no(wanted[SCHEDD]));
  wanted[KBDD] = c->get_int(CV_VarKbddRunsHere) ? 1 : 0;
  dprintfx(D_FULLDEBUG, "%s - Kbdd_runs_here = %s\n", fn, yes_no(wanted[KBDD]));
  if (!region.empty()) {
    if (CvConfig* r = CvConfig::get_stanza(region.c_str(), CV_RegionType)) {
      if (auto* k = dynamic_cast<CvKeywordStanza*>(r)) {
        // The region's managers, the first one active: only it runs here.
        Vector<string> managers = CvRegion::parseRegionMgrList(k->keyword("region_mgr_list"));
        wanted[REGMGR] = managers.size() > 0 && names_this_machine(managers[0].c_str()) ? 1 : 0;
      }
      r->rel_ref(fn);
    }
  }
  dprintfx(D_FULLDEBUG, "%s - RegMgr_runs_here = %s\n", fn, yes_no(wanted[REGMGR]));
}

int Master::validateRunnableDaemons(std::vector<int>& wanted) {
  runnableDaemons(wanted);
  int result = 1;
  for (int i = 0; i < MAX_DAEMON_COUNT; ++i) {
    if (wanted[i] != 1) continue;
    DaemonProcess* d = DaemonProcess::allocateDaemonProcess(i);
    if (!d) continue;
    d->get_ref(__PRETTY_FUNCTION__);
    if (d->validate() != 1) result = -1;
    d->rel_ref(__PRETTY_FUNCTION__);
  }
  return result;
}

int Master::startStopReconfig(std::vector<int>& wanted, UiList<DaemonProcess>& stopped) {
  const char* fn = __PRETTY_FUNCTION__;
  int result = 1;
  TracedLock g(daemon_list_lock, TracedLock::WRITE, fn, __LINE__, "daemon_list_lock");
  for (int i = 0; i < MAX_DAEMON_COUNT; ++i) {
    DaemonProcess* d = daemon_processes[i];
    if (d && wanted[i]) {
      int rc = d->validate();
      if (rc == 1)
        d->reconfigDaemon();
      else
        result = -1;
    } else if (d) {
      d->terminateDaemon();
      stopped.insert_last(d);
      daemon_processes[i] = nullptr;
    } else if (wanted[i] && addDaemon(i, fn) < 0) {
      result = -1;
    }
  }
  return result;
}

int Master::addDaemon(int index, const char* caller) {
  DaemonProcess* d = DaemonProcess::allocateDaemonProcess(index);
  if (!d) return 0;
  d->get_ref(caller);
  if (d->validate() != 1) {
    d->rel_ref(caller);
    return -1;
  }
  daemon_processes[index] = d;
  d->startDaemonThread();
  return 1;
}

void Master::moveDaemons() {
  const char* fn = __PRETTY_FUNCTION__;
  UiList<DaemonProcess> stopped;
  int result = 1;
  TracedLock g(shutting_down_lock, TracedLock::READ, fn, __LINE__, "shutting_down_lock");
  if (shutting_down == SHUTDOWN_NOT_ACTIVE) {
    std::vector<int> wanted;
    runnableDaemons(wanted);
    result = startStopReconfig(wanted, stopped);
  }
  g.release();
  while (DaemonProcess* d = stopped.delete_first()) {
    d->waitForEnd();
    d->rel_ref(fn);
  }
  if (result == -1) {
    dprintfx(D_ALWAYS, "Corvane will be terminated.\n");
    sigShutdown();
  }
}

void Master::terminateDaemons() {
  const char* fn = __PRETTY_FUNCTION__;
  UiList<DaemonProcess> stopped;
  TracedLock g(daemon_list_lock, TracedLock::WRITE, fn, __LINE__, "daemon_list_lock");
  for (int i = 0; i < MAX_DAEMON_COUNT; ++i) {
    if (DaemonProcess* d = daemon_processes[i]) {
      d->terminateDaemon();
      stopped.insert_last(d);
      daemon_processes[i] = nullptr;
    }
  }
  g.release();
  while (DaemonProcess* d = stopped.delete_first()) {
    d->waitForEnd();
    d->rel_ref(fn);
  }
}

void Master::sendSigToDaemons(int sig) {
  TracedLock g(daemon_list_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "daemon_list_lock");
  for (int i = 0; i < MAX_DAEMON_COUNT; ++i)
    if (DaemonProcess* d = daemon_processes[i]) d->sendSignal(sig);
}

void Master::terminateUserProcesses() {
  const char* fn = __PRETTY_FUNCTION__;
  TracedLock g(user_process_list_lock, TracedLock::READ, fn, __LINE__, "user_process_list_lock");
  UiList<Process>::cursor_t cur = nullptr;
  for (Process* p = user_process_list.next(cur); p; p = user_process_list.next(cur)) {
    int pid = p->getPid();
    if (pid <= 0 || p->hasExited()) continue;
    dprintfx(D_ALWAYS, "%s: Sending SIGTERM to pid %lld.\n", fn, static_cast<long long>(pid));
    ::kill(pid, SIGTERM);
  }
}

void Master::startManager(int index) {
  const char* fn = __PRETTY_FUNCTION__;
  TracedLock g(shutting_down_lock, TracedLock::READ, fn, __LINE__, "shutting_down_lock");
  if (shutting_down == SHUTDOWN_NOT_ACTIVE) {
    TracedLock g(daemon_list_lock, TracedLock::WRITE, fn, __LINE__, "daemon_list_lock");
    DaemonProcess* d = daemon_processes[index];
    if (!d)
      addDaemon(index, fn);
    else if (d->validate() == 1)
      d->reconfigDaemon();
  }
}

void Master::stopManager(int index) {
  const char* fn = __PRETTY_FUNCTION__;
  TracedLock g(daemon_list_lock, TracedLock::WRITE, fn, __LINE__, "daemon_list_lock");
  DaemonProcess* d = daemon_processes[index];
  if (d) {
    d->terminateDaemon();
    daemon_processes[index] = nullptr;
  }
  g.release();
  if (d) {
    d->waitForEnd();
    d->rel_ref(fn);
  }
}

void Master::decrementRestartCounts() {
  TracedLock g(daemon_list_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "daemon_list_lock");
  for (int i = 0; i < MAX_DAEMON_COUNT; ++i)
    if (DaemonProcess* d = daemon_processes[i]) d->decrementRestartCount();
}

void Master::obituary(int status, const string& name, const string& executable, const string& log) {
  string copy = log + ".temp";
  copyLastLines(log, copy, Lines);
  string to = recipients();
  if (!PublishObituaries || to.empty()) return;
  dprintfx(D_FULLDEBUG, "Sending obituary to %s\n", to.c_str());
  LocalMailer mail;
  mail.initialize(to, string(), catalog_text(21, 32, "Corvane Problem\n"));
  string host = local_host_name();
  if ((status & 0x7f) != 0)
    mail.append_line("\"%s\" on \"%s\" died due to signal %d\n\n", name.c_str(), host.c_str(), status & 0x7f);
  else
    mail.append_line("\"%s (configured as %s)\" on \"%s\" exited with status %d.\n\n", name.c_str(),
                     executable.c_str(), host.c_str(), (status >> 8) & 0xff);
  mail.append_line("***** The last %d lines of the \"%s\" logfile follow: *****\n\n", Lines, name.c_str());
  append_file(mail, copy);
  mail.append_line("\n ***** End of the last %d lines of the \"%s\" logfile *****\n\n", Lines, name.c_str());
  mail.send();
  unlink(copy.c_str());
}

void Master::mail_to_admin(const string& subject, const string& message, int lines) {
  string copy = MasterLog + ".temp1";
  if (lines > 0) copyLastLines(MasterLog, copy, lines);
  string to = recipients();
  if (to.empty()) return;
  dprintfx(D_FULLDEBUG, "Sending mail to %s\n", to.c_str());
  LocalMailer mail;
  mail.initialize(to, string(), subject);
  mail.append_line("%s\n\n", message.c_str());
  if (lines > 0) {
    mail.append_line("***** The last %d lines of the \"%s\" logfile follow: *****\n\n", lines,
                     MasterLog.c_str());
    append_file(mail, copy);
    mail.append_line("\n ***** End of the last %d lines of the \"%s\"  *****\n\n", lines, MasterLog.c_str());
    unlink(copy.c_str());
  }
  mail.send();
}

void Master::mail_exceeded_restarts_per_hour(const string& name) {
  string to = recipients();
  if (to.empty()) return;
  dprintfx(D_FULLDEBUG, "Sending mail to %s\n", to.c_str());
  LocalMailer mail;
  mail.initialize(to, string(), catalog_text(21, 32, "Corvane Problem\n"));
  mail.append_line("HELP!\n\n");
  mail.append_line("The Corva_master Daemon on [%s] has exceeded %d restarts/hour for [%s]\n",
                   local_host_name().c_str(), RestartsPerHour, name.c_str());
  mail.append_line("Corvane will be terminated.\n");
  mail.send();
  dprintfx(D_ALWAYS, "%s daemon exceeded Restarts_Per_Hour\n", name.c_str());
  dprintfx(D_ALWAYS, "Corvane will be terminated.\n");
}
