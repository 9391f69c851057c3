// The master's parameters, its start-up checks, the TCP reuse switch, the
// communication directory check and the start-up file.
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/CvCluster.h"
#include "config/CvConfigStats.h"
#include "config/CvMasterConfig.h"
#include "dbconfig/CvConfigDB.h"
#include "net/LocalHost.h"
#include "fwork/CvUserCommand.h"
#include "fwork/LocalMailer.h"
#include "net/Machine.h"
#include "CoalescedRun.h"
#include "DaemonNames.h"
#include "Detach.h"
#include "ErrorLog.h"
#include "Master.h"
#include "thread/Thread.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Printer.h"

namespace {
constexpr const char* kTcpRecycle = "/proc/sys/net/ipv4/tcp_tw_recycle";
constexpr const char* kResmgrVrmf = "/opt/oxacv/Corva/resmgr/vrmfFile";
constexpr const char* kSchedulerVrmf = "/opt/oxacv/Corva/scheduler/vrmfFile";
constexpr const char* kResmgrBin = "/opt/oxacv/Corva/resmgr/full/bin";

CvCluster* cluster() {
  return CvConfig::this_cluster;
}

string first_name(const Vector<string>& list) {
  if (list.size() == 0) return string();
  return const_cast<Vector<string>&>(list)[0];
}

// The first line of a file (at most 8191 bytes, without its line end);
// false when it cannot be read or is empty.
bool first_line(const char* path, std::string& out) {
  FILE* f = fopen(path, "r");
  if (!f) return false;
  char buf[8192];
  bool ok = fgets(buf, sizeof buf, f) != nullptr;
  fclose(f);
  if (!ok) return false;
  out = buf;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return !out.empty();
}

// Whether a process serves the TCP port on this machine.
bool daemon_running(int port) {
  if (port <= 0) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool in_use = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
  close(fd);
  return in_use;
}

// Runs path with the single argument -v and waits for it.
void run_version(const string& path) {
  if (path.empty()) return;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    Thread::clearSignalMask();
    const char* base = strrchr(path.c_str(), '/');
    execl(path.c_str(), base ? base + 1 : path.c_str(), "-v", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The master's configurator runs: one at a time (a second run would only
// wait for the segment's semaphore, for less than the first may take), and
// one run for every reconfiguration that waited for the run before it.
CoalescedRun& configurator_runs() {
  static CoalescedRun runs;
  return runs;
}

}  // namespace

// A master file that cannot be read names no segment here; the read that
// follows says why.
void Master::refreshConfigSegment() {
  configurator_runs().request(
      [] {
        CvMasterConfig named;
        try {
          named.read();
        } catch (CvError* e) {
          delete e;
          return;
        }
        if (!named.config_shm_key_given()) return;
        string said;
        CvConfig::runConfigurator(named.configurator(), said);
      },
      [] {
        dprintfx(D_ALWAYS,
                 "A configurator run is under way: the configurator runs again once it has ended.\n");
      });
}

int Master::cappedRestartsPerHour(int configured) {
  if (configured > 120) return 120;
  return configured < 0 ? 0 : configured;
}

int Master::restartInterval(int restarts_per_hour) {
  return restarts_per_hour <= 0 ? 32767 : 3600000 / restarts_per_hour;
}

string Master::restartLimitText(int restarts_per_hour, bool given) {
  if (restarts_per_hour <= 0)
    return "RESTARTS_PER_HOUR = 0: the first death of a managed daemon ends the master.\n";
  if (!given)
    return string::format(
        "RESTARTS_PER_HOUR is not set: a managed daemon that dies is restarted up to %d times an hour.\n",
        restarts_per_hour);
  return string::format(
      "RESTARTS_PER_HOUR = %d: a managed daemon that dies is restarted up to %d times an hour.\n",
      restarts_per_hour, restarts_per_hour);
}

void Master::log_restart_limit() {
  CvCluster* c = cluster();
  bool given = c && c->is_given(CV_VarRestartsPerHour);
  dprintfx(D_ALWAYS, "%s", restartLimitText(RestartsPerHour, given).c_str());
}

bool Master::init_params() {
  const char* fn = "Master::init_params";
  dprintfx(D_FULLDEBUG, "Entering %s\n", fn);
  const char* malloctype = getenv("MALLOCTYPE");
  if (malloctype && *malloctype && FullVersion == 0) {
    const char* own = getenv("CV_MALLOCTYPE");
    if (!own || strcmp(own, malloctype) != 0) {
      dprintfx(D_ALWAYS, "MALLOCTYPE = %s\n", malloctype);
      dprintfx(D_ALWAYS,
               "Corvane daemons cannot be run with environment variable MALLOCTYPE set. Corvane has NOT been "
               "started.\n");
      sigShutdown();
    }
  }
  const char* ldr = getenv("LDR_CNTRL");
  if (ldr && *ldr && FullVersion == 0 &&
      (strcasecmp(ldr, "large_page_data=y") == 0 || strcasecmp(ldr, "large_page_data=m") == 0)) {
    dprintfx(D_ALWAYS, "LDR_CNTRL = %s\n", ldr);
    dprintfx(D_ALWAYS,
             "Corvane daemons cannot be run with large pages enabled.\n You must disable large pages in your "
             "environment before starting Corvane.  Corvane has NOT been started.\n");
    sigShutdown();
  }
  const char* reuse = getenv("CV_ENABLE_TCP_REUSE");
  if (reuse && strcasecmp(reuse, "yes") == 0) tcp_reuse_env_var_set = true;
  if (reconfig_count == 0 && Master_Recycle == 0 && !startup_printer_) {
    startup_printer_ = true;
    auto* p = new Printer(new PrinterToStderr, 0x80000000);
    p->catalog("corva.cat", masterName, 0);
    Printer::setDefPrinter(p);
  }
  if (!CvNetProcess::init_params()) return false;
  CvCluster* c = cluster();
  if (!c) return false;
  queues.reconfigure(c);

  // Mail goes out as the cluster says: a mail program, or (MAIL empty) the
  // cluster's mail spool directory.
  LocalMailer::configure(c->get_string(CV_VarMailProgram).c_str(), c->get_string(CV_VarMailSpool).c_str());

  if (!getpwnam(master_.userid().c_str())) {
    dprintfx(D_ALWAYS | D_CATALOG, 1, 153,
             "%1$s: 2512-712 Corvane daemons cannot be run while CorvaUserid \"%2$s\" is not in /etc/passwd "
             "file.\n",
             masterName, master_.userid().c_str());
    dprintfx(D_ALWAYS, "Corvane will be terminated.\n");
    sigShutdown();
  }

  MasterExec = c->get_string(CV_VarMasterExecutable);
  if (MasterExec.empty()) {
    error_log(kConfigErrorId, "MASTER not specified in config file. Exiting");
    dprintfx(D_ALWAYS, "MASTER not specified in config file.\n");
    dprintfx(D_ALWAYS, "Corvane will be terminated\n");
    sigShutdown();
  } else {
    dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - Master_executable = %s\n", MasterExec.c_str());
    if (access(MasterExec.c_str(), X_OK) != 0) {
      int err = errno;
      error_log(kConfigErrorId,
                dprintfToBuf(D_ALWAYS, 0, 0, "MASTER=%s: cannot execute. Exiting", MasterExec.c_str()));
      dprintfx(D_ALWAYS, "MASTER=%s: cannot execute, accessx rc = %d, errno = %d\n", MasterExec.c_str(), -1,
               err);
      dprintfx(D_ALWAYS, "Corvane will be terminated\n");
      sigShutdown();
    }
  }

  MasterLog = c->get_string(CV_VarMasterLog);
  if (MasterLog.empty()) {
    error_log(kConfigErrorId, "MASTER_LOG not specified in config file. Exiting.");
    dprintfx(D_ALWAYS, "MASTER_LOG not specified in config file.\n");
    dprintfx(D_ALWAYS, "Corvane will be terminated\n");
    sigShutdown();
  } else {
    dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - Master_log = %s\n", MasterLog.c_str());
  }

  Machine_Authenticate = c->get_machine_authenticate();
  dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - Machine_Authenticate = %d\n", Machine_Authenticate);
  bool listed = false;
  string self = local_host_name();
  const Vector<string>& machines = c->get_strings(CV_VarMachineList);
  for (int i = 0; i < machines.size() && !listed; ++i) {
    const string& n = const_cast<Vector<string>&>(machines)[i];
    if (Machine::nameCompare(n.c_str(), self.c_str()) == 0) {
      dprintfx(D_FULLDEBUG, "%s is on the cluster machine list\n", self.c_str());
      listed = true;
    }
  }
  if (!listed && Machine_Authenticate) {
    error_log(kConfigErrorId, "This machine is not in machine list. Exiting");
    dprintfx(D_ALWAYS, "Corvane cannot continue; this host not in machine list\n");
    sigShutdown();
  }

  const Vector<string>& admins = c->get_administrator_list();
  if (first_name(admins).empty()) {
    error_log(kConfigErrorId, "CORVA_ADMIN not specified in config file. Exiting");
    dprintfx(D_ALWAYS, "CORVA_ADMIN not specified in config file\n");
    dprintfx(D_ALWAYS, "Corvane will be terminated\n");
    sigShutdown();
  } else {
    for (int i = 0; i < admins.size(); ++i) {
      const string& n = const_cast<Vector<string>&>(admins)[i];
      if (n.empty()) break;
      dprintfx(D_FULLDEBUG, "%s is a Corvane administrator \n", n.c_str());
    }
  }
  // The control and configuration commands believe an administrator by the
  // authenticated user against this list.
  CvUserCommand::setAdministrators(admins);

  CorvaBin = c->get_string(CV_VarCvClusterBin);
  // Only a BIN given empty is worth a warning at every start; most
  // installations never set it.
  if (CorvaBin.empty())
    dprintfx(c->is_given(CV_VarCvClusterBin) ? D_ALWAYS : D_FULLDEBUG,
             "BIN not specified in config file; function may be lost.\n");
  else
    dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - CorvaBin = %s\n", CorvaBin.c_str());

  PublishObituaries = c->get_int(CV_VarPublishObituaries);
  Lines = c->get_int(CV_VarObituaryLogLength);
  dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - PublishObituaries = %d\n", PublishObituaries);
  dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - Lines = %d\n", Lines);

  RestartsPerHour = c->get_int(CV_VarRestartsPerHour);
  dprintfx(D_FULLDEBUG, "CONFIG - Master::init_params - RestartsPerHour = %d\n", RestartsPerHour);
  if (RestartsPerHour > 120) dprintfx(D_FULLDEBUG, "Reduced RESTARTS_PER_HOUR to %d\n", 120);
  RestartsPerHour = cappedRestartsPerHour(RestartsPerHour);
  RestartInterval = restartInterval(RestartsPerHour);
  theRestartTimer.update_interval(RestartInterval);
  // At start the log is not open yet: config() says it once it is.
  if (reconfig_count) log_restart_limit();

  int limit_policy = c->get_int(CV_VarJobLimitPolicy);
  // The warnings are for values someone wrote: an unset key is left to its
  // default without a word.
  if (limit_policy < 1 && c->is_given(CV_VarJobLimitPolicy)) {
    dprintfx(D_ALWAYS, "WARNING: Value specified for JOB_LIMIT_POLICY (%d) is invalid\n", limit_policy);
    dprintfx(D_ALWAYS, "%8s Default value (POLLING_FREQUENCY*POLLS_PER_UPDATE)\n", " ");
    dprintfx(D_ALWAYS, "%8s will be used\n\n", " ");
  }
  int acct_policy = c->get_int(CV_VarJobAcctQPolicy);
  if (acct_policy < 1 && c->is_given(CV_VarJobAcctQPolicy)) {
    dprintfx(D_ALWAYS, "WARNING: Value specified for JOB_ACCT_Q_POLICY (%d) is invalid\n", acct_policy);
    dprintfx(D_ALWAYS, "%8s Default value (%d) will be used\n\n", " ", 300);
  }

  configureRoles(c);

  start_fs_monitor();
  run_corvarc();
  sendDaemonsRunsHere();

  if (master_.source_is_db() && !CvConfigDB::initDBConnectionPool(master_.db().c_str(), 1, 5)) {
    fflush(nullptr);
    ::exit(1);
  }
  // The statistics of the configuration this pass read, for configurators
  // and for the configuration service's comparisons.
  if (master_.source_is_db()) {
    CvConfigStats* read_now = CvConfigDB::getDBTimes(master_);
    CvConfigStats::store(read_now);
    read_now->rel_ref(fn);
  }
  // A configuration no longer from the database needs no database thread.
  configService().configured(master_.source_is_db());
  dprintfx(D_FULLDEBUG, "Leaving %s\n", fn);
  return true;
}

void Master::write_to_stderr() {
  // A recycled master skips the checks: the command that ran it is released
  // at once.
  if (Master_Recycle) detach::releaseCommand();
  if (reconfig_count || Master_Recycle || NotFlag) return;
  CvCluster* c = cluster();
  string primary = c ? c->get_primary_resd() : string();
  if (primary.empty()) {
    dprintfx(D_ALWAYS, "Cannot get name of Primary Resource Manager. Cannot continue.\n");
    sigShutdown();
  }
  auto* err = new CvPrinter(new PrinterToStderr, 1);
  auto* out = new CvPrinter(new PrinterToStdout, 1);
  err->get_ref();
  out->get_ref();
  Printer::setDefPrinter(out);

  if (FullVersion) {
    dprintfx(D_ALWAYS | D_NOHEADER | D_CATALOG, 22, 2, "***********************************************\n");
    dprintfx(D_ALWAYS | D_NOHEADER | D_CATALOG, 22, 3, "%s\n", local_host_name().c_str());
    version_banner();
    if (!CorvaBin.empty()) run_version(CorvaBin + "/" + regmgrName);
    if (c) {
      for (int id : {CV_VarResourceManagerExecutable, CV_VarScheddExecutable, CV_VarStartdExecutable,
                     CV_VarStarterExecutable, CV_VarKbddExecutable})
        run_version(c->get_string(id));
    }
    if (FullVersion == 1) {
      if (c) run_version(c->get_string(CV_VarCentralManagerExecutable));
      if (CorvaBin.empty()) {
        Printer::setDefPrinter(err);
        dprintfx(D_ALWAYS, "BIN not specified in config file; version option cannot complete.\n");
        fflush(nullptr);
        ::exit(1);
      }
      for (const char* cmd :
           {"cvacctmrg", "cvacctval",     "cvbind",   "cvcancel", "cvcheckpriv", "cvchres",
            "cvclass",   "cvclusterauth", "cvconfig", "cvctl",    "cvfavorjob",  "cvfavoruser",
            "cvfs",      "cvhold",        "cvmkres",  "cvmodify", "cvmovejob",   "cvmovespool",
            "cvpreempt", "cvprio",        "cvq",      "cvqres",   "cvrmres",     "cvrunscheduler",
            "cvspawn",   "cvspawn.stdio", "cvstatus", "cvsubmit", "cvsummary",   "cvuserproxy"})
        run_version(CorvaBin + "/" + cmd);
    } else {
      struct stat st;
      if (stat(kResmgrBin, &st) != 0) {
        Printer::setDefPrinter(err);
        dprintfx(D_ALWAYS, "%s does not exist; version option cannot complete.\n", kResmgrBin);
        fflush(nullptr);
        ::exit(1);
      }
      for (const char* cmd :
           {"cvracctmrg", "cvrclusterauth", "cvrconfig", "cvrctl", "cvrmovespool", "cvrq", "cvrstatus"})
        run_version(string(kResmgrBin) + "/" + cmd);
    }
    fflush(nullptr);
    ::exit(0);
  }

  Printer::setDefPrinter(err);
  std::string resmgr_version, scheduler_version;
  if (first_line(kResmgrVrmf, resmgr_version) && first_line(kSchedulerVrmf, scheduler_version) &&
      resmgr_version != scheduler_version) {
    dprintfx(
        D_ALWAYS | D_CATALOG, 1, 8,
        "Corvane cannot start because different versions of the scheduler and resource manager are installed "
        "on this machine:\n\tScheduler version = %1$s\tResource manager version = %2$s",
        scheduler_version.c_str(), resmgr_version.c_str());
    sigShutdown();
    err->rel_ref();
    out->rel_ref();
    return;
  }

  std::vector<int> wanted;
  if (validateRunnableDaemons(wanted) != 1) {
    dprintfx(D_ALWAYS, "Corvane will be terminated.\n");
    sigShutdown();
    err->rel_ref();
    out->rel_ref();
    return;
  }

  StartupError = 0;
  if (c) {
    struct PortCheck {
      const char* name;
      int port;
    };
    int collector = c->get_int(CV_VarCentralManagerCollectorPort);
    const PortCheck ports[] = {
        {"Corva_startd", c->get_startd_stream_port()},
        {"Corva_negotiator", c->get_int(CV_VarCentralManagerStreamPort)},
        {"Corva_negotiator_collector", collector},
        {"Corva_schedd", c->get_schedd_stream_port()},
        {"Corva_schedd_status", c->get_schedd_status_port()},
        {"Corva_master", c->get_master_stream_port()},
        {"Corva_resource_mgr", c->get_resd_stream_port()},
        {"Corva_region_mgr", c->get_regmgr_stream_port()},
    };
    for (const PortCheck& p : ports) {
      if (daemon_running(p.port)) {
        StartupError = 1;
        give_startup_errors(p.name, p.port);
      }
    }
  }
  if (StartupError) give_startup_errors("final", 0);

  Printer::setDefPrinter(out);
  if (!quietmode) {
    version_banner();
    dprintfx(D_ALWAYS | D_NOHEADER, "ResourceManager = %s\n", primary.c_str());
  }
  Printer::setDefPrinter(err);
  out->rel_ref();
  fflush(nullptr);

  close(0);
  close(1);
  int in = open("/dev/null", O_RDONLY);
  if (in < 0)
    fprintf(stderr, "Unable to open /dev/null (errno = %d) to re-direct stdin. Continuing.\n", errno);
  int o = open("/dev/null", O_RDWR);
  if (o < 0)
    fprintf(stderr, "Unable to open /dev/null (errno = %d) to re-direct stdout. Continuing.\n", errno);

  if (c && c->get_int(CV_VarStartDaemons) == 0) {
    error_log(kStartedId, "START_DAEMONS flag was set to False. Exiting.");
    dprintfx(D_ALWAYS, "START_DAEMONS flag was set to False.  Exiting.\n");
    fflush(nullptr);
    ::exit(1);
  }
  // Only now has the start passed every check that ends it: the waiting
  // command exits 0, where a refusal above gave it the master's code.
  detach::releaseCommand();
  err->rel_ref();
}

void Master::give_startup_errors(const char* service, int port) {
  static bool first = true;
  if (first) {
    first = false;
    dprintfx(D_ALWAYS | D_CATALOG, 22, 5,
             "Corvane daemons are already running on this machine or the ports they require are already in "
             "use.\n");
    dprintfx(
        D_ALWAYS | D_CATALOG, 22, 6,
        "The following daemons must be killed, or the corresponding ports made available, before startup can "
        "continue:\n");
  }
  if (strcmp(service, "final") == 0) {
    dprintfx(D_ALWAYS | D_CATALOG, 22, 7, "Corvane not started.\n");
    fflush(nullptr);
    ::exit(1);
  }
  dprintfx(D_ALWAYS, "\t%s, port %d\n", service, port);
}

void Master::modifyTCPreuse() {
  if (!tcp_reuse_env_var_set) return;
  int fd = open(kTcpRecycle, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0 && buf[0] == '0' && pwrite(fd, "1", 1, 0) == 1) tcp_reuse_setting_modified = true;
  close(fd);
}

void Master::restoreTCPreuse() {
  if (!tcp_reuse_env_var_set || !tcp_reuse_setting_modified) return;
  int fd = open(kTcpRecycle, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0 && buf[0] == '1' && pwrite(fd, "0", 1, 0) == 1) tcp_reuse_setting_modified = false;
  close(fd);
}

const string& Master::commDirectory() {
  std::lock_guard<std::mutex> g(comm_lock_);
  if (comm_checked_) return comm_directory_;
  string dir = cluster() ? cluster()->get_string(CV_VarCommDirectory) : string();
  struct stat st;
  int err = 0;
  if (dir.empty()) {
    err = ENOENT;
  } else if (stat(dir.c_str(), &st) != 0) {
    err = errno;
  } else if ((st.st_mode & (S_IROTH | S_IWOTH | S_IXOTH)) != (S_IROTH | S_IWOTH | S_IXOTH)) {
    err = EACCES;
  }
  if (err) {
    string subject = catalog_text(21, 32, "Corvane Problem\n");
    string host = local_host_name();
    string l1 =
        dprintfToBuf(D_ALWAYS, 0, 0,
                     "Access is not permitted for all users to the communication directory %s specified by "
                     "the COMM configuration keyword. errno=%d [%s]\n",
                     dir.c_str(), err, strerror(err));
    string l2 = dprintfToBuf(
        D_ALWAYS, 0, 0,
        "Corvane daemons cannot run on %s with this communication directory access problem.\n", host.c_str());
    string l3 =
        dprintfToBuf(D_ALWAYS, 0, 0, "The \"COMM\" keyword in the configuration file must be changed on %s\n",
                     host.c_str());
    dprintfx(D_ALWAYS, "%s", l1.c_str());
    dprintfx(D_ALWAYS, "%s", l2.c_str());
    dprintfx(D_ALWAYS, "%s", l3.c_str());
    dprintfx(D_ALWAYS, "Reporting communication directory access problem to administrators.\n");
    // The message already ends in a line end; the mail adds two more.
    string body = l1 + l2 + l3;
    mail_to_admin(subject, body, 0);
    exit(1);
  }
  comm_directory_ = dir;
  comm_checked_ = true;
  return comm_directory_;
}

int Master::run_corvarc() {
  passwd* pw = getpwnam(master_.userid().c_str());
  if (!pw || !pw->pw_dir) return 0;
  std::string home = pw->pw_dir;
  std::string path = home + "/.cvrc";
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;
  std::string user = pw->pw_name;
  // The file runs as the product account, never with the master's root
  // privileges; when that account is root itself, only a file that root
  // owns and nobody else can change, in a directory nobody else can
  // change, is run.
  if (uid == 0) {
    struct stat dir;
    bool safe = S_ISREG(st.st_mode) && st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH)) &&
                stat(home.c_str(), &dir) == 0 && dir.st_uid == 0 && !(dir.st_mode & (S_IWGRP | S_IWOTH));
    if (!safe) {
      dprintfx(D_ALWAYS, "%s is not run: it or its directory may be changed by others than root.\n",
               path.c_str());
      return -1;
    }
  }
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    Thread::clearSignalMask();
    if (initgroups(user.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
    if (chdir(home.c_str()) != 0) _exit(126);
    int fd = open("/dev/null", O_RDWR);
    if (fd >= 0) {
      dup2(fd, 0);
      if (fd > 2) close(fd);
    }
    for (int i = 3; i < 1024; ++i) close(i);
    execl(path.c_str(), ".cvrc", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}
