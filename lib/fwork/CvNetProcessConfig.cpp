// The configuration hooks of the network process: the daemon command line,
// the configuration read, the log and the spool directory.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "config/ConfiguredMachineCheck.h"
#include "config/CvCluster.h"
#include "config/CvConfigParser.h"
#include "fwork/CvNetProcess.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Printer.h"

// Turns the command line and the configuration into the state a daemon runs on. Options are stored
// as they are parsed, while init_params fills master_ and then drives the virtual hooks, init_log
// among them, so a subclass shapes each step by overriding. init_spool is not part of that chain:
// it reads CvConfig::this_cluster and fails while that is null, so the configuration must be read
// first. Later manager changes either re-point queues or, for the region manager, store a name
// under regmgr_lock_.
bool CvNetProcess::parseDaemonArgs(int argc, char** argv) {
  const char* prog = argc > 0 && argv && argv[0] ? argv[0] : myName();
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!strcmp(a, "-f")) continue;
    if (!strcmp(a, "-d")) {
      start_drained_ = true;
      continue;
    }
    // A trailing "-c" with no value fails the i + 1 < argc test and falls through to the usage
    // line. For "-c /a", a[1] is 'c' and ++i consumes "/a", so the loop does not read it as an
    // option.
    if ((!strcmp(a, "-c") || !strcmp(a, "-C")) && i + 1 < argc) {
      (a[1] == 'c' ? comm_directory_ : core_dump_dir_) = argv[++i];
      continue;
    }
    fprintf(stderr, "Usage: %s [-f] [-d] [-c dir] [-C dir]\n", prog);
    return false;
  }
  return true;
}

bool CvNetProcess::init_params() {
  CvConfigParser parser;
  try {
    parser.read_configuration(master_);
  } catch (CvError* e) {
    dprintfx(D_ALWAYS, "%s: the configuration cannot be read: %s\n", myName(), e->text().c_str());
    // The exception is thrown as a pointer, so this handler must free it. Returning here skips the
    // hooks, leaving the log and queues as they were.
    delete e;
    return false;
  }
  for (const std::string& w : parser.warnings()) dprintfx(D_ALWAYS, "%s\n", w.c_str());
  // A daemon on another machine of the cluster is a cluster daemon too, not
  // only one on this machine.
  PeerIdentity::setMachineCheck(configured_machine_check);
  // The log first: what the daemon's own parameters say at start-up belongs
  // in its log file, not on the terminal it was started from.
  init_log();
  do_init_params();
  init_queues();
  return true;
}

void CvNetProcess::init_log() {
  DaemonLog log;
  form_logfilename(log._file_name);
  log._debug_flags = get_debugflags();
  log._max = get_max_log_size();
  log._max_buffer_log = get_max_logbuffer_size();
  log._truncate = get_trunc_on_open();
  PrinterObj* out = nullptr;
  if (log._file_name.empty()) out = new PrinterToStderr;
  auto* p = new CvPrinter(out, 1);
  if (out == nullptr && p->initialize(1, log) != 0) {
    // Written straight to stderr because the new printer is not installed until setDefPrinter
    // below.
    fprintf(stderr, "%s: cannot open the log file %s: %s\n", myName(), log._file_name.c_str(), strerror(errno));
    delete p;
    p = new CvPrinter(new PrinterToStderr, 1);
  }
  // D_ALWAYS and D_ERROR are OR-ed in, so no get_debugflags result can switch them off.
  p->set_debug_flags(D_ALWAYS | D_ERROR | parse_debug_flags(log._debug_flags.c_str()));
  Printer::setDefPrinter(p);
}

bool CvNetProcess::init_spool() {
  spool_dir_ = CvConfig::this_cluster ? CvConfig::this_cluster->get_spool_directory() : string();
  if (spool_dir_.empty()) {
    dprintfx(D_ALWAYS, "%s: the configuration names no spool directory (SPOOL)\n", myName());
    return false;
  }
  struct stat st;
  if (stat(spool_dir_.c_str(), &st) != 0) {
    // Only a missing directory is made, and mkdir makes one level: for /a/b without /a it fails.
    if (errno != ENOENT || mkdir(spool_dir_.c_str(), 0750) != 0) {
      dprintfx(D_ALWAYS, "%s: cannot make the spool directory %s: %s\n", myName(), spool_dir_.c_str(),
               strerror(errno));
      return false;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    dprintfx(D_ALWAYS, "%s: the spool directory %s is not a directory\n", myName(), spool_dir_.c_str());
    return false;
  }
  if (access(spool_dir_.c_str(), R_OK | W_OK | X_OK) != 0) {
    dprintfx(D_ALWAYS, "%s: cannot use the spool directory %s: %s\n", myName(), spool_dir_.c_str(),
             strerror(errno));
    return false;
  }
  return true;
}

Machine* CvNetProcess::ownMachine() {
  return Machine::get_machine(local_host_name().c_str());
}

void CvNetProcess::reset_resd_queues(const string& newresd) {
  managers_.resetResourceManager(newresd);
}

void CvNetProcess::cmChange(const string& name) {
  // Goes through the virtual reset, so a subclass override takes effect here too.
  reset_cm_queues(name);
}

void CvNetProcess::resdChange(const string& name) {
  reset_resd_queues(name);
}

void CvNetProcess::regmgrChange(const string& name) {
  std::lock_guard<std::mutex> g(regmgr_lock_);
  regmgr_name_ = name;
}

string CvNetProcess::regionalManagerName() {
  std::lock_guard<std::mutex> g(regmgr_lock_);
  // The copy is made before the guard unlocks; a returned reference could be read during a
  // regmgrChange.
  return regmgr_name_;
}
