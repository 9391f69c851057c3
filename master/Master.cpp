// The master's object, program options, command table and start-up hooks.
#include "Master.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/CvCluster.h"
#include "config/CvConfigParser.h"
#include "fwork/AllCommands.h"
#include "net/Machine.h"
#include "DaemonNames.h"
#include "DaemonProcess.h"
#include "ErrorLog.h"
#include "thread/LockTrace.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Printer.h"
#include "util/ReleaseInfo.h"

extern char** environ;

int quietmode = 0;
Master* Master::theMaster = nullptr;
int Master::background = 1;

namespace {
constexpr const char* kDefaultPath = "PATH=/bin:/usr/bin:/usr/ucb:/etc:/usr/etc";
}  // namespace

Master::Master(int)
    : user_process_list_lock(1, 0, Semaphore::SEM_DEFAULT),
      daemon_processes(0, 5),
      daemon_list_lock(1, 0, Semaphore::SEM_DEFAULT),
      shutting_down_lock(1, 0, Semaphore::SEM_DEFAULT) {
  for (int i = 0; i < MAX_DAEMON_COUNT; ++i) daemon_processes[i] = nullptr;
  theMaster = this;
  // Children are started through the process layer from the supervising
  // threads; the manager must be in place before any of them runs.
  if (!ProcessQueuedInterrupt::process_manager) ProcessQueuedInterrupt::process_manager = new ProcessMgr;
}

Master::~Master() {
  stopTimers();
  TracedLock g(daemon_list_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "daemon_list_lock");
  for (int i = 0; i < MAX_DAEMON_COUNT; ++i) {
    if (DaemonProcess* d = daemon_processes[i]) {
      daemon_processes[i] = nullptr;
      d->rel_ref(__PRETTY_FUNCTION__);
    }
  }
  g.release();
  if (theMaster == this) theMaster = nullptr;
}

int Master::main(int argc, char** argv) {
  if (getuid() != 0 && geteuid() != 0) {
    dprintfx(D_ALWAYS, "The %s binary must be owned by root and have its set-user-id bit set.\n", masterName);
    error_log(kConfigErrorId,
              dprintfToBuf(D_ALWAYS, 0, 0, "%s owner must be root, and set-user-id bit set. Exiting.",
                           argc > 0 && argv[0] ? argv[0] : masterName));
    fflush(nullptr);
    ::exit(1);
  }
  return CvNetProcess::main(argc, argv);
}

void Master::usage() {
  dprintfx(D_ALWAYS | D_CATALOG, 22, 4, "Usage: %s [-f] [-n] [-t] [-d] [-q] [-v] [-V]\n",
           program_name_.c_str());
  fflush(nullptr);
  ::exit(1);
}

void Master::version_banner() {
  dprintfx(D_ALWAYS | D_NOHEADER | D_CATALOG, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n",
           program_name_.c_str(), release_info::kRelease, release_info::kBuildId,
           release_info::kBuildDate, release_info::kBuildOs, CV_PROTOCOL_VERSION);
}

void Master::initialize(int argc, char** argv) {
  if (Printer* p = Printer::refDefPrinter()) {
    p->catalog("corva.cat", "Corvane", 0);
    p->rel_ref();
  }
  dprintfx(D_FULLDEBUG, "Entering Master::initialize\n");
  program_path_ = argc > 0 && argv[0] ? argv[0] : masterName;
  const char* slash = strrchr(program_path_.c_str(), '/');
  program_name_ = slash ? slash + 1 : program_path_.c_str();
  if (argc > 6) usage();
  drain_startd = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') usage();
    switch (a[1]) {
      case 'C':
        if (i + 1 >= argc) usage();
        core_dump_dir_ = argv[++i];
        break;
      case 'E':
        FullVersion = 2;
        break;
      case 'V':
        FullVersion = 1;
        break;
      case 'c': {
        // Only whether the configuration reads; the result is always 0.
        CvConfigParser parser;
        try {
          parser.read_configuration(master_);
        } catch (CvError* e) {
          dprintfx(D_ALWAYS, "%s\n", e->text().c_str());
          delete e;
        }
        fflush(nullptr);
        ::exit(0);
      }
      case 'd':
        drain_startd = 1;
        break;
      case 'f':
        break;
      case 'n':
        NotFlag++;
        break;
      case 'q':
        quietmode = 1;
        break;
      case 'r':
        Master_Recycle++;
        break;
      case 't':
        TermLog++;
        break;
      case 'v': {
        auto* p = new CvPrinter(new PrinterToStdout, 1);
        Printer::setDefPrinter(p);
        version_banner();
        fflush(nullptr);
        ::exit(0);
      }
      default:
        usage();
    }
  }
  CvNetProcess::initialize(argc, argv);
  set_dprintf_command(program_name_.c_str());
  registerCommands();
  dprintfx(D_FULLDEBUG, "Leaving Master::initialize\n");
}

void Master::init_environ() {
  dprintfx(D_FULLDEBUG, "Entering Master::init_environ\n");
  bool has_path = false;
  for (char** e = environ; e && *e; ++e)
    if (strncmp(*e, "PATH", 4) == 0) has_path = true;
  if (!has_path) putenv(const_cast<char*>(kDefaultPath));
  dprintfx(D_FULLDEBUG, "New environment\n");
  for (char** e = environ; e && *e; ++e) dprintfx(D_FULLDEBUG, "%s\n", *e);
  dprintfx(D_FULLDEBUG, "Leaving Master::init_environ\n");
}

void Master::config() {
  dprintfx(D_FULLDEBUG, "Entering Master::config\n");
  init_environ();
  // The start-up pass holds the configuration exclusive, as a
  // reconfiguration does: a start it refuses starts the shutdown at once,
  // which reads what the pass is still writing (the roles) only once the
  // pass is over.
  refreshConfigSegment();
  configLock.lockConfigWrite(__PRETTY_FUNCTION__);
  bool configured = init_params();
  configLock.unlockConfig(__PRETTY_FUNCTION__);
  if (!configured) {
    dprintfx(D_ALWAYS, "%s: cannot start without its configuration.\n", myName());
    fflush(nullptr);
    ::exit(1);
  }
  // What the framework's printer hook does at this point: the start-up
  // checks, then the log file.
  write_to_stderr();
  log_allowed_ = true;
  if (!TermLog) {
    CvNetProcess::init_log();
    if (CvConfig::global_config_count == 1) {
      int fd = open("/dev/null", O_RDWR);
      if (fd >= 0 && fd != 2) {
        dup2(fd, 2);
        close(fd);
      }
    }
  }
  log_restart_limit();
  dprintfx(D_FULLDEBUG, "Leaving Master::config\n");
}

void Master::init_log() {
  if (log_allowed_ && !TermLog) CvNetProcess::init_log();
}

int Master::netprocessStreamPort() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_master_stream_port() : 9616;
}

int Master::netprocessDgramPort() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_master_dgram_port() : 9617;
}

void Master::handleOpenReturn(int rc) {
  // A master without its ports ends with a non-zero status, so whoever
  // started it learns that it could not serve.
  if (rc != 0) sigShutdown(1);
}

void Master::form_logfilename(string& name) {
  name = MasterLog;
}

string Master::get_debugflags() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_string(CV_VarMasterDebug) : string();
}

void Master::startThreads() {
  // The framework opens the stream and datagram listeners one after the
  // other and reports each open to handleOpenReturn before it returns, so
  // every listener has tried its socket when this call is done.
  CvNetProcess::startThreads();
  // With a database configuration: the configuration service's listener
  // and the database thread.
  if (masterConfig().source_is_db()) configService().start(*this);
  // A listener that failed has begun the shutdown: no daemon is started.
  if (shuttingDown()) return;
  // The listeners run: a role may change under the exclusive hold already.
  auto holds_resd = [this] {
    const char* fn = __PRETTY_FUNCTION__;
    configLock.lockConfigRead(fn);
    const bool held = RESD_state() == 2;
    configLock.unlockConfig(fn);
    return held;
  };
  if (holds_resd()) active_schedds.start();
  moveDaemons();
  if (holds_resd()) active_schedds.wakeup();
}

void master_start_thread(void (*entry)(void*), void* arg, const char* failure) {
  ThreadAttrs attrs;
  // Thread::start logs the allocation (or its failure) itself.
  int rc = Thread::start(attrs, entry, arg, 1, nullptr);
  if (rc < 0) {
    dprintfx(D_ALWAYS, failure, rc);
    fflush(nullptr);
    _exit(1);
  }
}
