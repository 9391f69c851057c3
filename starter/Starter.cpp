/*
 * Carries a starter process from its command line to its end. The options read by initialize
 * choose the road: with a step id, startThreads fetches the job from the execution daemon and goes
 * on to processJob; without one it announces itself available, a timer watches for the loss of its
 * parent, and assignJob brings the job later. processJob picks the job manager, and from then on
 * signals, exceeded limits and passed descriptors are handed to that manager. Socket paths
 * recorded on the way are what exit removes at the end.
 */
#include "Starter.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "net/CvSocket.h"
#include "net/InetListenInfo.h"
#include "net/Listener.h"
#include "net/LocalHost.h"
#include "fwork/LocalMailer.h"
#include "net/MachineQueue.h"
#include "net/PeerIdentity.h"
#include "thread/Thread.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepIdPath.h"
#include "sdo/CvStream.h"
#include "AvailableStarterOutboundTransaction.h"
#include "CompleteJobInboundTransaction.h"
#include "InitiateExecInboundTransaction.h"
#include "JobLimitInboundTransaction.h"
#include "JobMgrChoice.h"
#include "JobStepInboundTransaction.h"
#include "MoveSpoolJobsInboundTransaction.h"
#include "MpichMgr.h"
#include "PingInboundTransaction.h"
#include "PreemptInboundTransaction.h"
#include "QueryJobInboundTransaction.h"
#include "QueryUserEnvInboundTransaction.h"
#include "RejectJobInboundTransaction.h"
#include "RgJobErrorInboundTransaction.h"
#include "SendJobInboundTransaction.h"
#include "SendJobStepOutboundTransaction.h"
#include "SendMasterPortInboundTransaction.h"
#include "SendTaskStatusInboundTransaction.h"
#include "SignalJobInboundTransaction.h"
#include "StarterFailureInboundTransaction.h"
#include "StarterStep.h"
#include "TaskInstancePidsUpdateInboundTransaction.h"
#include "UnpreemptInboundTransaction.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"
#include "util/EndProcess.h"
#include "util/Debug.h"

// Set by the constructor and cleared by the destructor. The transaction classes reach the starter
// through it, so they test it for null.
Starter* Starter::theStarter = nullptr;
// The prefix of the log lines. It points at a literal until processJob turns it to a static
// string, so the pointer stays readable for the life of the process.
const char* Starter::step_id = "<Uninitialized Job>";

namespace {
// The execution daemon's unix stream socket in the communication directory.
constexpr const char* kStartdUnixStreamFileName = "startd_unix_stream";

// The crash handler may use only fixed buffers and write(2).
char g_core_dir[1024] = "/tmp";
// Stays -1 until config opens the log. write_text ignores a negative descriptor, so an earlier
// crash still gets as far as the core.
int g_log_fd = -1;
// Copies of the starter's uid and gid for the crash handler, which must not depend on the object
// being intact. init_userid fills them.
uid_t g_pellor_uid = 0;
gid_t g_pellor_gid = 0;
constexpr int kCoreSignals[] = {SIGSEGV, SIGABRT, SIGILL};

// Uses strlen and write alone: stdio could wait for a lock that the interrupted code holds.
void write_text(int fd, const char* text) {
  if (fd >= 0) {
    ssize_t rc = write(fd, text, strlen(text));
    (void)rc;
  }
}

// Logs the signal, moves to a directory for the core file, then sends the process the same signal
// with its default action, which ends it with a core.
void coredump_handler(int sig) {
  int fd = g_log_fd;
  if (fd >= 0) {
    char num[8];
    int n = sig < 0 || sig > 9999 ? 9999 : sig;
    int len = 0;
    char rev[8];
    // The digits come out last first: 34 is stored in rev as "43" and the loop below turns it
    // round. The limit of 9999 keeps the text to four digits and its null, within the eight bytes.
    do {
      rev[len++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0 && len < 4);
    for (int i = 0; i < len; ++i) num[i] = rev[len - 1 - i];
    num[len] = '\0';
    write_text(fd, "SIGNAL ");
    write_text(fd, num);
    write_text(fd, " .. performing coredump to /tmp.\n");
  }
  if (setreuid(0, 0) != 0 || seteuid(g_pellor_uid) != 0 || setegid(g_pellor_gid) != 0) {
    // The core goes wherever the current identity may write it.
  }
  struct rlimit64 rl;
  rl.rlim_cur = rl.rlim_max = 0x7fffffffffffffffULL;
  setrlimit64(RLIMIT_CORE, &rl);
  // /tmp is entered first, so that when the core directory cannot be entered the process is
  // already in the fallback.
  if (chdir("/tmp") != 0) write_text(fd, "Unable to chdir to /tmp.\n");
  // The default action must be back before the kill, or the signal would only bring control here
  // again.
  signal(sig, SIG_DFL);
  if (chdir(g_core_dir) != 0) write_text(fd, "Unable to chdir to coredir, defaulting to /tmp.\n");
  kill(getpid(), sig);
}

// _exit discards what stdio still buffers, so the paths that end with it call this first to keep
// their last messages.
void flush_log() {
  fflush(stdout);
  fflush(stderr);
}
}  // namespace

Starter::Starter() {
  theStarter = this;
  orphan_timer_event.starter = this;
}

Starter::~Starter() {
  // The timer is stopped before its event loses the pointer back to this object.
  orphan_timer.cancel();
  orphan_timer_event.starter = nullptr;
  if (startd_queue_) {
    startd_queue_->shutdown();
    startd_queue_->rel_ref();
  }
  if (job) job->rel_ref(__PRETTY_FUNCTION__);
  // Cleared only when it still names this object, so a starter constructed later keeps its place.
  if (theStarter == this) theStarter = nullptr;
}

// Reads the options into fields that config and startThreads judge later; nothing is checked
// against the configuration yet. Words that do not begin with '-' are skipped.
void Starter::initialize(int argc, char** argv) {
  const char* arg0 = argc > 0 && argv && argv[0] ? argv[0] : "Corva_starter";
  const char* slash = strrchr(arg0, '/');
  program_name_ = slash ? slash + 1 : arg0;
  set_dprintf_command(program_name_.c_str());
  // A session of its own separates the starter from the terminal and process group of whatever
  // started it.
  setsid();
  umask(0);
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') continue;
    // An option is a single letter with its value in the next word: "-p 12" is taken, "-p12" ends
    // in the usage text. A lone "-" gets there too, through the default case.
    if (strlen(a) > 2) usage();
    switch (a[1]) {
      case 'C':
      case 'c':
      case 'f':
      case 'p':
      case 's': {
        // An option at the end of the line without its value is passed over and its field stays as
        // it was. Otherwise the next word is the value, even when it begins with '-'.
        if (i + 1 >= argc) break;
        const char* v = argv[++i];
        if (a[1] == 'C') core_dir_ = v;
        if (a[1] == 'c') comm_arg_ = v;
        if (a[1] == 'f') cv_freezer_dir = v;
        if (a[1] == 'p') passed_protocol = v;
        if (a[1] == 's') step_id_arg = v;
        break;
      }
      case 'r':
        _mode = RECOVERY;
        break;
      case 'v':
        printf("%-16s %s  %s  %s  %s  %d\n", program_name_.c_str(), "1.0.0", "corva", __DATE__, "linux",
               CV_PROTOCOL_VERSION);
        flush_log();
        _exit(EXIT_VERSION_ONLY);
      default:
        usage();
    }
  }
  CvNetProcess::initialize(argc, argv);
  set_dprintf_command(program_name_.c_str());
  registerCommands(*commandTable);
}

// Ties each command number to the transaction class that serves it. Of these entries,
// SendTaskStatusCmd is the one that commandAllowed also admits on the master listener.
void Starter::registerCommands(CommandTable& table) {
  table.initCmd(PingCmd, "Ping", CommandDriver<PingInboundTransaction>::run);
  table.initCmd(SendJobStepCmd, "SendJob", CommandDriver<SendJobInboundTransaction>::run);
  table.initCmd(JobLimitCmd, "JobLimit", CommandDriver<JobLimitInboundTransaction>::run);
  table.initCmd(JobStepCmd, "JobStepCmd", CommandDriver<JobStepInboundTransaction>::run);
  table.initCmd(StarterFailureCmd, "StarterFailure", CommandDriver<StarterFailureInboundTransaction>::run);
  table.initCmd(InitiateExecCmd, "InitiateExecutable", CommandDriver<InitiateExecInboundTransaction>::run);
  table.initCmd(QueryJobsCmd, "QueryJob", CommandDriver<QueryJobInboundTransaction>::run);
  table.initCmd(CompleteJobCmd, "CompleteJob", CommandDriver<CompleteJobInboundTransaction>::run);
  table.initCmd(JobPreemptCmd, "JobPreempt", CommandDriver<PreemptInboundTransaction>::run);
  table.initCmd(JobResumeCmd, "JobResume", CommandDriver<UnpreemptInboundTransaction>::run);
  table.initCmd(TaskInstancePidsUpdateCmd, "TaskInstancePidsUpdateCmd",
                CommandDriver<TaskInstancePidsUpdateInboundTransaction>::run);
  table.initCmd(RgJobInfoCmd, "RgJobInfoCmd", CommandDriver<RgJobInfoInboundTransaction>::run);
  table.initCmd(MoveSpoolJobsCmd, "MoveSpoolJobsCmd", CommandDriver<MoveSpoolJobsInboundTransaction>::run);
  table.initCmd(SendMasterPortCmd, "SendMasterPortCmd", CommandDriver<SendMasterPortInboundTransaction>::run);
  table.initCmd(SendTaskStatusCmd, "SendTaskStatusCmd", CommandDriver<SendTaskStatusInboundTransaction>::run);
  table.initCmd(RgJobErrorCmd, "RgJobErrorCmd", CommandDriver<RgJobErrorInboundTransaction>::run);
  table.initCmd(SignalJobCmd, "SignalJobCmd", CommandDriver<SignalJobInboundTransaction>::run);
  table.initCmd(QueryUserEnvCmd, "QueryUserEnvCmd", CommandDriver<QueryUserEnvInboundTransaction>::run);
  table.initCmd(RejectJobCmd, "RejectJobCmd", CommandDriver<RejectJobInboundTransaction>::run);
}

void Starter::usage() {
  fprintf(stderr, "Usage: %s [-p int] [-v] [-c <directory>]\n", program_name_.c_str());
  flush_log();
  _exit(EXIT_USAGE);
}

// The name is built once and kept, so a later change of configuration does not move the log. The
// pid keeps starters apart: a configured "StarterLog" becomes "StarterLog.4711" for process 4711.
// Without a configured name the result is empty, which callers take to mean no log file.
void Starter::form_logfilename(string& name) {
  if (log_name.empty() && CvConfig::this_cluster) {
    log_name = CvConfig::this_cluster->get_string(CV_VarStarterLog);
    if (!log_name.empty()) log_name = string::format("%s.%d", log_name.c_str(), static_cast<int>(getpid()));
  }
  name = log_name;
}

string Starter::get_debugflags() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_string(CV_VarStarterDebug) : string();
}

// The order matters: the configuration is loaded first because the account, the mailer and the
// core directory are taken from it, and the daemon's protocol version and directory are checked
// before any transaction goes out. Each mismatch ends the process with an exit code of its own.
void Starter::config() {
  // Set before a job arrives, so that steps made through this hook come from createStarterStep.
  Step::_allocFcn = StarterStep::createStarterStep;
  // The step's children are started and reaped by the framework's process
  // manager.
  static ProcessMgr manager;
  ProcessQueuedInterrupt::process_manager = &manager;
  if (!init_params()) _exit(EXIT_NO_JOB);
  // The process runs with umask 0 for its children; its own log is not
  // everyone's to write.
  if (!log_name.empty()) chmod(log_name.c_str(), 0644);
  if (CvConfig::this_cluster)
    LocalMailer::configure(CvConfig::this_cluster->get_string(CV_VarMailProgram).c_str(),
                           CvConfig::this_cluster->get_string(CV_VarMailSpool).c_str());
  init_userid();
  setCoreDumpHandlers();
  // Opened in advance because the crash handler only writes to a ready descriptor. O_APPEND puts
  // its text after what is already logged, and O_CLOEXEC keeps the descriptor from programs the
  // starter executes.
  if (!log_name.empty() && g_log_fd < 0) g_log_fd = open(log_name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);

  if (passed_protocol.empty()) {
    dprintfx(D_ALWAYS, "Startd protocol version was not passed. Exiting\n");
    flush_log();
    _exit(EXIT_NO_PROTOCOL);
  }
  dprintfx(D_TRANSACTION, "Startd protocol version \"%s\" passed.\n", passed_protocol.c_str());
  char* end = nullptr;
  // strtol reports overflow only through errno, so it is cleared first. "12x" is refused because
  // end stops at the x, "abc" because end never leaves the start.
  errno = 0;
  long version = strtol(passed_protocol.c_str(), &end, 10);
  if (errno != 0 || end == passed_protocol.c_str() || *end != '\0') {
    dprintfx(D_ALWAYS, "Non-numeric startd protocol version\"%s\" was passed. Exiting\n",
             passed_protocol.c_str());
    flush_log();
    _exit(EXIT_INVALID_PROTOCOL);
  }
  // Only an equal version will do: a daemon one version older or newer is refused alike.
  if (version != CV_STARTER_PROTOCOL_VERSION) {
    dprintfx(D_ALWAYS,
             "Startd protocol version \"%s\" does not match starter protocol version \"%d\". Exiting\n",
             passed_protocol.c_str(), CV_STARTER_PROTOCOL_VERSION);
    flush_log();
    _exit(EXIT_INCORRECT_PROTOCOL);
  }

  if (!comm_arg_.empty()) {
    dprintfx(D_TRANSACTION, "Startd communication directory \"%s\" passed.\n", comm_arg_.c_str());
    // The two directories are compared as text, so a trailing slash on one side counts as a
    // difference. Without -c there is no comparison.
    if (comm_arg_ != commDirectory()) {
      reportCommDirError();
      dprintfx(D_ALWAYS, "Starter exiting\n");
      flush_log();
      _exit(EXIT_INCORRECT_COMM_DIR);
    }
  }
  // A starter that was given its step has its work already; only one that waits for a job can be
  // left behind by its parent.
  if (step_id_arg.empty()) enableOrphanTimer();
  dprintfx(D_ALWAYS, "%s ********** STARTER starting up ***********\n", step_id);
}

// Each line goes to the mail and to the log, so the reason is recorded on this machine whatever
// becomes of the mail.
void Starter::reportCommDirError() {
  dprintfx(D_TRANSACTION, "Reporting communication directory inconsistency to administrators.\n");
  string to;
  if (CvConfig::this_cluster) {
    // Every name is followed by a blank, so two administrators give "a b ". Without a cluster the
    // list stays empty.
    Vector<string> admins = CvConfig::this_cluster->get_administrator_list();
    for (int i = 0; i < admins.size(); ++i) to = to + admins[i] + " ";
  }
  string host = local_host_name();
  const string& configured = commDirectory();
  LocalMailer mail;
  mail.initialize(to, string(), string("Corvane Problem\n"));
  const char* l1 =
      "The communication directory, \"%s\",  in use by startd on \"%s\", is inconsistent with the "
      "communication "
      "directory, \"%s\", specified by the \"COMM\" keyword in the configuration file.\n";
  const char* l2 = "Starter processes cannot run on %s with this inconsistency.\n";
  const char* l3 =
      "Either the \"COMM\" keyword in the configuration file must be changed, or Corvane must be recycled on "
      "%s\n";
  mail.append_line(l1, comm_arg_.c_str(), host.c_str(), configured.c_str());
  dprintfx(D_ALWAYS, l1, comm_arg_.c_str(), host.c_str(), configured.c_str());
  mail.append_line(l2, host.c_str());
  dprintfx(D_ALWAYS, l2, host.c_str());
  mail.append_line(l3, host.c_str(), host.c_str());
  dprintfx(D_ALWAYS, l3, host.c_str(), host.c_str());
  mail.send();
}

// Takes on the product account's identity for good or ends the process; there is no return with
// another one. An account missing from the password database ends it through the same branch as a
// failed change of group.
void Starter::init_userid() {
  pellor_name_ = masterConfig().userid();
  const passwd* pw = getpwnam(pellor_name_.c_str());
  string group = pellor_name_;
  if (pw) {
    pellor_uid_ = pw->pw_uid;
    pellor_gid_ = pw->pw_gid;
  }
  g_pellor_uid = pellor_uid_;
  g_pellor_gid = pellor_gid_;
  setMyEffectiveUid(pellor_uid_);
  // The starter never goes on with the identity it was started with: a step
  // run by the wrong account could reach what its owner may not.
  if (!pw || setegid(pellor_gid_) != 0) {
    dprintfx(D_ALWAYS | D_CATALOG, 29, 72, "%1$s: 2539-442 Attention: Cannot set groupid to %2$d(%3$s).\n",
             program_name_.c_str(), static_cast<int>(pellor_gid_), group.c_str());
    dprintfx(D_ALWAYS, "Starter exiting\n");
    flush_log();
    _exit(EXIT_NO_IDENTITY);
  }
  // The user is changed after the group: once the effective uid is no longer root's, a change to
  // another group would be refused.
  if (seteuid(pellor_uid_) != 0) {
    dprintfx(D_ALWAYS | D_CATALOG, 29, 71, "%1$s: 2539-441 Attention: Cannot set userid to %2$d(%3$s).\n",
             program_name_.c_str(), static_cast<int>(pellor_uid_), pellor_name_.c_str());
    dprintfx(D_ALWAYS, "Starter exiting\n");
    flush_log();
    _exit(EXIT_NO_IDENTITY);
  }
}

bool Starter::isDaemonUid(int64_t uid) const {
  // The test against -1 keeps an account that has not been looked up from matching a peer whose
  // uid is 4294967295, the same value in 32 bits.
  return uid == 0 || (pellor_uid_ != static_cast<uid_t>(-1) && uid == static_cast<int64_t>(pellor_uid_));
}

// A missing identity, one that was not authenticated and one with a negative uid are all refused
// before the uid is compared.
bool Starter::peerIsDaemon(const PeerIdentity* peer) const {
  return peer && peer->authenticated && peer->uid >= 0 && isDaemonUid(peer->uid);
}

void Starter::setCoreDumpHandlers() {
  string dir = core_dir_;
  if (dir.empty() && CvConfig::this_cluster)
    dir = CvConfig::this_cluster->get_string(CV_VarStarterCoreDumpDir);
  // A directory of up to 1023 characters fits with its null. A longer one is not cut short, which
  // would name another directory: the buffer keeps "/tmp".
  if (!dir.empty() && dir.length() < static_cast<int>(sizeof g_core_dir)) {
    strncpy(g_core_dir, dir.c_str(), sizeof g_core_dir - 1);
    g_core_dir[sizeof g_core_dir - 1] = '\0';
  }
  for (int sig : kCoreSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0) sigaction(sig, &old, nullptr);
    signal(sig, coredump_handler);
  }
}

// The queue is made on first use and then shared by all sends to the daemon. The starter owns the
// reference; callers must not release it.
MachineQueue* Starter::localStartdQueue() {
  if (!startd_queue_) {
    string path = commDirectory() + "/" + kStartdUnixStreamFileName;
    startd_queue_ = new MachineQueue(path.c_str(), SockStream);
    startd_queue_->setRetryDelay(250, 1000);
    startd_queue_->setConnectTimeout(5000);
  }
  return startd_queue_;
}

// Setting the pointer to null makes the next localStartdQueue call build a new queue, and with it
// a new connection.
void Starter::disableLocalStartdQueue() {
  if (!startd_queue_) return;
  startd_queue_->shutdown();
  startd_queue_->rel_ref();
  startd_queue_ = nullptr;
}

// Answers 0 when the queue does not take the transaction and 1 once the queue has drained. A 1
// says nothing of success: that is read from cmd_status and the transaction. The 60000 limits one
// pass of the wait, not the whole of it.
int Starter::queueLocalStartd(OutboundTransAction* t) {
  MachineQueue* q = localStartdQueue();
  if (!q->enQueue(t)) return 0;
  // The starter waits for the outcome: every send is synchronous.
  while (!q->drainQueue(60000)) {
  }
  return 1;
}

int Starter::setCorvaUid() {
  if (geteuid() == pellor_uid_) return 0;
  // One ordinary account cannot change straight to another, so the way leads through root, which
  // is also needed to set the group before the user.
  if (geteuid() != 0 && seteuid(0) != 0) return -1;
  if (setegid(pellor_gid_) != 0 || seteuid(pellor_uid_) != 0) return -1;
  return 0;
}

// Sends to the scheduling daemon on `host` and waits for the outcome, answering 1 for success and
// 0 for failure. Transactions report through cmd_status, which is therefore reset first.
int Starter::queueSchedd(const string& host, OutboundTransAction* t) {
  cmd_status = RC_OK;
  // One queue is kept, for the host last used. Another host shuts it down and replaces it, so
  // alternating between two hosts makes a new queue each time.
  if (!schedd_queue_ || schedd_queue_host_ != host) {
    if (schedd_queue_) {
      schedd_queue_->shutdown();
      schedd_queue_->rel_ref();
    }
    int port = CvConfig::this_cluster ? CvConfig::this_cluster->get_schedd_stream_port() : 9605;
    schedd_queue_ = new MachineQueue(host.c_str(), port, SockStream, AfInet);
    schedd_queue_->setRetryDelay(250, 2000);
    schedd_queue_->setConnectTimeout(10000);
    schedd_queue_host_ = host;
  }
  // The extra reference keeps the transaction alive after the queue has finished with it, since
  // its status is read below.
  t->get_ref(__PRETTY_FUNCTION__);
  uid_t before = geteuid();
  bool switched = before != pellor_uid_ && setCorvaUid() == 0;
  bool queued = schedd_queue_->enQueue(t) != 0;
  if (queued) {
    while (!schedd_queue_->drainQueue(60000)) {
    }
  } else {
    cmd_status = RC_FAIL;
  }
  // The way back also leads through root: with 501 before, the effective uid goes from the product
  // account to 0 and then to 501.
  if (switched && (seteuid(0) != 0 || seteuid(before) != 0))
    dprintfx(D_ALWAYS, "%s Cannot restore the effective uid.\n", step_id);
  // Both must be good: a transaction can mark the failure in cmd_status or only in its own status.
  int ok = cmd_status != RC_FAIL && t->getStatus() != 0;
  if (!ok) cmd_status = RC_FAIL;
  t->rel_ref(__PRETTY_FUNCTION__);
  return ok;
}

// Makes the socket through which the step's tasks reach the starter and gives it to the step's
// owner. Answers 0, or 1 with the reason in `err`. Without a credential the file keeps the uid
// that made it.
int Starter::childListenSocket(Step* step, string& err) {
  string path = commDirectory() + "/." + step_id_arg + "_child_sun";
  Credential* cred = step && step->job() ? step->job()->credential() : nullptr;
  // Made and given to the owner as root; the caller's effective uid (the
  // owner's, on the setup road) comes back afterwards.
  uid_t before = geteuid();
  bool raised = before == 0 || seteuid(0) == 0;
  // Masking 0117 from 0777 leaves mode 0660: owner and group may connect, others may not.
  mode_t old = umask(0117);
  // A file left at this path would make the bind fail with EADDRINUSE.
  unlink(path.c_str());
  int rc = openUnixListener(path.c_str());
  // errno is saved at once because the calls that follow may overwrite it before the message is
  // made.
  int saved = errno;
  umask(old);
  // Never through a link put at the path meanwhile: this runs as root.
  bool given = rc >= 0 && (!cred || lchown(path.c_str(), cred->uid(), cred->gid()) == 0);
  if (rc >= 0 && !given) saved = errno;
  if (raised && before != 0 && seteuid(before) != 0)
    dprintfx(D_ALWAYS, "%s Cannot restore the effective uid %d.\n", step_id, static_cast<int>(before));
  if (!given) {
    err = string::format("%s: Cannot establish unix domain listen socket for path, %s. errno=%d [%s]\n",
                         program_name_.c_str(), path.c_str(), saved, strerror(saved));
    return 1;
  }
  // Recorded only on success; exit removes the file by this name.
  child_unix_path = path;
  return 0;
}

// Sends to the execution daemon and waits. The transaction's own code sets cmd_status meanwhile,
// which is why it is set to RC_OK first and read after the queue has drained. The caller gets
// RC_OK or RC_FAIL, never RC_RETRY.
Starter::return_code Starter::enqueueToStartd(OutboundTransAction* t) {
  cmd_status = RC_OK;
  t->get_ref(__PRETTY_FUNCTION__);
  dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n", __PRETTY_FUNCTION__,
           static_cast<void*>(t), t->display_ref());
  uid_t before = geteuid();
  bool switched = before != pellor_uid_ && seteuid(pellor_uid_) == 0;
  if (!queueLocalStartd(t)) cmd_status = RC_FAIL;
  if (switched && seteuid(before) != 0) dprintfx(D_ALWAYS, "%s Cannot restore the effective uid.\n", step_id);
  // RC_RETRY earns one more send on a new connection. If that ends in RC_RETRY as well, the answer
  // below is RC_FAIL.
  if (cmd_status == RC_RETRY) {
    disableLocalStartdQueue();
    cmd_status = RC_OK;
    if (!queueLocalStartd(t)) cmd_status = RC_FAIL;
  }
  return_code rc = cmd_status;
  dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", __PRETTY_FUNCTION__,
           static_cast<void*>(t), t->display_ref() - 1);
  t->rel_ref(__PRETTY_FUNCTION__);
  // A transaction that failed on the new connection as well never reached
  // the daemon: that is a failure, not a delivery.
  return rc == RC_OK ? RC_OK : RC_FAIL;
}

void Starter::startThreads() {
  // Set before the listeners start, because commandFilter compares the path of each arriving
  // order's socket with it; with an empty path every order would be refused.
  startd_unix_path = string::format("%s/.%d_startd_sun", commDirectory().c_str(), static_cast<int>(getpid()));
  // The daemon's orders come only through this socket: nobody else may
  // write to the file.
  mode_t old = umask(0117);
  CvNetProcess::startThreads();
  // The mask goes back once the listeners are started; the processes of the step expect the value
  // from before.
  umask(old);

  if (!step_id_arg.empty()) {
    // The listeners serve the daemon's orders already, and their handlers
    // read the job, its manager and the step id holding the thread
    // control: this thread sets them holding it too.
    {
      Thread::ControlSection control;
      job = new Job;
      job->get_ref(__PRETTY_FUNCTION__);
      job_assigned = true;
    }
    // The fetch blocks until the queue has drained, so it runs without the thread control, which
    // the handlers need. The transaction decodes straight into `job`.
    auto* t = new SendJobStepOutboundTransaction(job, &step_id_arg);
    t->get_ref(__PRETTY_FUNCTION__);
    return_code rc = enqueueToStartd(t);
    t->rel_ref(__PRETTY_FUNCTION__);
    if (rc == RC_FAIL) {
      dprintfx(D_ALWAYS, "Cannot receive job data from Startd. Exiting\n");
      exit(EXIT_NO_JOB);
    }
    Thread::ControlSection control;
    processJob();
  } else {
    auto* t = new AvailableStarterOutboundTransaction;
    t->get_ref(__PRETTY_FUNCTION__);
    return_code rc = enqueueToStartd(t);
    t->rel_ref(__PRETTY_FUNCTION__);
    if (rc == RC_FAIL) {
      dprintfx(D_ALWAYS, "Cannot send starter available to Startd. Exiting\n");
      exit(EXIT_TRANSACTION_ERROR);
    }
  }
}

// Takes the job that arrives at a waiting starter. No reference is taken here although the
// destructor releases one, so `j` must come with a reference the caller gives up.
void Starter::assignJob(Job* j) {
  if (!j) {
    dprintfx(D_ALWAYS, "The job is not valid. Exiting\n");
    exit(EXIT_NO_JOB);
  }
  job = j;
  job_assigned = true;
  Job::cursor_t c = nullptr;
  Step* s = job->getFirstJobStep(c);
  step_id_arg = s ? s->id() : string();
  if (step_id_arg.empty()) {
    dprintfx(D_ALWAYS, "Step id of received Job is not valid. Exiting\n");
    exit(EXIT_NO_STEP_ID);
  }
  // job_assigned was set further up, so a check that comes before this cancel finds it set and
  // does not end the process as an orphan.
  orphan_timer.cancel();
  // Called from the JobStepCmd handler, which holds the lock for reading.
  processJob(true);
}

// Sets the log prefix, checks the step id and starts the manager fitting the job. `caller_locked`
// is passed on so that the manager knows whether the caller already holds the lock. Both roads,
// fetched and assigned, end here.
void Starter::processJob(bool caller_locked) {
  // Static because step_id keeps pointing into it after the return.
  static string prefix;
  Job::cursor_t c = nullptr;
  Step* s = job ? job->getFirstJobStep(c) : nullptr;
  string host = job ? job->scheddHost() : string();
  const char* dot = strchr(host.c_str(), '.');
  string short_host = dot ? string(host.c_str(), static_cast<int>(dot - host.c_str())) : host;
  // A scheduling host "node7.cluster", job 12 and step 0 give "node7.12.0". A missing job gives
  // ".0.0", so the messages below can still be logged.
  prefix = string::format("%s.%d.%d", short_host.c_str(), job ? job->number() : 0, s ? s->number() : 0);
  step_id = prefix.c_str();
  // The step id names the step's files (the host file, the sshd's pid
  // file, the child socket): one that would leave their directory is
  // refused before any manager is made.
  if (s && (!step_id_is_safe(step_id_arg) || !step_id_is_safe(s->id()))) {
    dprintfx(D_ALWAYS, "Step id of received Job is not valid. Exiting\n");
    exit(EXIT_NO_STEP_ID);
  }
  // Recovery does not choose by the job's mode: it always makes the same manager, and needs a step
  // but does not look at its node count.
  if (_mode == RECOVERY) {
    dprintfx(D_TRANSACTION | D_FULLDEBUG, "Launching MPICH job manager during recovery.\n");
    if (!s) {
      dprintfx(D_ALWAYS, "Incomplete job data received from Startd. Exiting\n");
      exit(EXIT_NO_JOB);
    }
    // The manager holds a reference of its own on the job.
    job->get_ref(__PRETTY_FUNCTION__);
    job_mgr = new MpichMgr(job);
    job_mgr->startRecovery(caller_locked);
    return;
  }
  if (!s || s->nodeCount() < 1) {
    dprintfx(D_ALWAYS, "Incomplete job data received from Startd. Exiting\n");
    exit(EXIT_NO_JOB);
  }
  job_mgr = choose_job_mgr(job);
  if (job_mgr) {
    job_mgr->start(caller_locked);
    return;
  }
  // No manager runs a step of the other modes (PVM, NQS, MPICH): the step
  // is rejected, its message naming the mode, and the starter ends with it.
  string message;
  // job_mgr is set even for a rejected step, so orders that arrive during the rejection find a
  // manager.
  job_mgr = reject_job_mgr(job, message);
  job_mgr->rejectAtStart(message, caller_locked);
}

// The pid in the name keeps the sockets of several starters in one directory apart.
int Starter::enableBaseUnixSocket(string& err) {
  string path = string::format("%s/.%d_pos_sun", commDirectory().c_str(), static_cast<int>(getpid()));
  return openBaseUnixSocket(path, err);
}

// Opens the socket on which the daemon passes open connections, and starts its listener thread.
// Answers 0, or 1 with the reason in `err`; on failure the listen information is closed again.
int Starter::openBaseUnixSocket(const string& path, string& err) {
  base_listen_info.setOwner(pellor_uid_, pellor_gid_);
  base_listen_info.setPath(path.c_str());
  // Made and given to the product account as root; the caller's effective
  // uid (the owner's, on the setup road) comes back afterwards.
  uid_t before = geteuid();
  bool raised = before == 0 || seteuid(0) == 0;
  // Mode 0600: only the product account (the execution daemon) and root
  // may connect and pass a descriptor.
  mode_t old = umask(0177);
  int rc = base_listen_info.open();
  int saved = errno;
  umask(old);
  if (raised && before != 0 && seteuid(before) != 0)
    dprintfx(D_ALWAYS, "%s Cannot restore the effective uid %d.\n", step_id_arg.c_str(), static_cast<int>(before));
  if (rc < 0 || Listener::start(&base_listen_info, baseUnixSocketReady, this, "descriptor passing") < 0) {
    // The open succeeded here, so the error to report is the listener's and not the one saved
    // earlier.
    if (rc >= 0) saved = errno;
    base_listen_info.close();
    err = string::format("%s: Cannot establish unix domain listen socket for path, %s. errno=%d [%s]\n",
                         program_name_.c_str(), path.c_str(), saved, strerror(saved));
    return 1;
  }
  return 0;
}

// Opens the network listener for task reports and answers its port, or -1. A port of 0 or less in
// `info` asks for no particular one; the port obtained is written back for the caller.
int Starter::enableMasterListenSocket(InetListenInfo* info) {
  if (!info) return -1;
  const char* address = info->address();
  // The listener serves as soon as it is open, before its port is known
  // here: meanwhile every internet connection is taken for one of it.
  master_listen_port_ = kMasterListenOpening;
  int port = openStreamListener(info->port() > 0 ? info->port() : 0, address && *address ? address : nullptr);
  // After a failure the value returns to -1, which tells commandAllowed that there is no master
  // listener.
  master_listen_port_ = port < 0 ? -1 : port;
  if (port < 0) return -1;
  info->setPort(port);
  return port;
}

// Decides by the local port a connection came in on. With the master listener on 40123, a ping
// arriving there is refused and a task report is let through; the same ping on another port or on
// a unix socket is let through here and left to its command's own filter.
bool Starter::commandAllowed(int cmd, CvStream& s) {
  int master_port = master_listen_port_.load();
  int fd = s.get_fd();
  if (master_port < 0 || fd < 0) return true;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return true;
  int port = -1;
  if (local.ss_family == AF_INET)
    port = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  else if (local.ss_family == AF_INET6)
    port = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
  else
    return true;
  // The master listener is open to the network: it serves the other
  // starters' task reports and nothing else.
  bool on_master = master_port == kMasterListenOpening || port == master_port;
  return !on_master || cmd == SendTaskStatusCmd;
}

// The listener's callback has no object of its own, so the starter given to Listener::start comes
// back as `self`.
void Starter::baseUnixSocketReady(CvSocket* sock, void* self) {
  static_cast<Starter*>(self)->startBaseUnixConnection(sock);
}

// Serves one connection of the descriptor socket and owns `sock`. There is no return between lock
// and unlock, so every outcome deletes the socket, counts the connection and frees the lock.
// Answers the received descriptor's number, or -1.
int Starter::startBaseUnixConnection(CvSocket* sock) {
  const char* path = base_listen_info.path() ? base_listen_info.path() : "";
  int result = -1;
  // One order at a time, as with every other connection of the starter.
  configLock.lockConfigWrite(__PRETTY_FUNCTION__);
  // The write lock is held while reading, so the timeouts come first: a peer that sends nothing
  // must not keep other orders waiting.
  sock->setTimeouts(10000, 10000);
  uid_t uid = static_cast<uid_t>(-1);
  int code = 0;
  base_refused_peer_ = 0;
  // The peer is judged by the kernel's credentials before a byte of its message is read.
  if (sock->peerCredentials(nullptr, &uid, nullptr) != 0 || !isDaemonUid(uid)) {
    dprintfx(D_ALWAYS, "%s Refusing a descriptor from uid %d on unix domain socket for path, %s.\n", step_id,
             static_cast<int>(uid), path);
    base_refused_peer_ = 1;
  } else if (sock->readCode(&code) != 0) {
    dprintfx(D_ALWAYS, "%s Unable to read command from unix domain socket for path, %s.\n", step_id, path);
  } else if (code == PassOpenSocketCmd || code == SpawnParallelTaskManagerCmd ||
             code == SpawnMpichParallelTaskCmd || code == SpawnSSHDCmd) {
    result = receiveOpenSocket(sock->fd(), code);
  } else {
    dprintfx(D_ALWAYS, "%s Invalid command (%d) read from unix domain socket for path, %s.\n", step_id, code,
             path);
  }
  delete sock;
  // Refused and failed connections count too.
  base_served_++;
  configLock.unlockConfig(__PRETTY_FUNCTION__);
  return result;
}

int Starter::receiveOpenSocket(int fd, int code) {
  if (code == SpawnParallelTaskManagerCmd)
    dprintfx(D_ALWAYS, "%s Received SpawnParallelTaskManagerCmd command.\n", step_id);
  else
    dprintfx(D_ALWAYS, "%s Received PassOpenSocket command.\n", step_id);
  // Works on a duplicate, so that `conn` and the caller's socket each have a descriptor of their
  // own to close.
  CvSocket conn(dup(fd));
  // Cleared so that the EBADMSG test below sees this call's error and not an earlier one.
  errno = 0;
  int passed = conn.receiveFd();
  if (passed < 0) {
    if (errno == EBADMSG)
      dprintfx(D_ALWAYS, "%s receiveOpenSocket: error receiveing fd. Check data is invalid.\n", step_id);
    else
      dprintfx(D_ALWAYS, "%s receiveOpenSocket: Can't receive open fd. errno = %d [%s]\n", step_id, errno,
               strerror(errno));
    return -1;
  }
  dprintfx(D_TRANSACTION, "%s receiveOpenSocket: Received fd %d\n", step_id, passed);
  // The job manager owns the connection from here on, whatever it answers.
  if (JobMgr* m = job_mgr) {
    if (code == SpawnSSHDCmd)
      m->runSSHD(passed);
    else
      m->runSlaveTask(passed, code);
    return passed;
  }
  dprintfx(D_ALWAYS, "%s No job manager takes the connection passed with code %d.\n", step_id, code);
  ::close(passed);
  // The number only tells that a descriptor came in. By now it is closed here or, on the branch
  // above, the manager's, so the caller must not use it.
  return passed;
}

void Starter::enableOrphanTimer() {
  // Cancelled first, so that calling this again restarts the wait and does not add a second one.
  orphan_timer.cancel();
  int seconds = CvConfig::this_cluster ? CvConfig::this_cluster->get_int(CV_VarPollingFrequency) : 0;
  int ms = seconds * 1000;
  // A polling frequency of 30 seconds gives 30000; zero, a negative value or no cluster gives
  // 5000.
  if (ms <= 0) {
    dprintfx(D_ALWAYS, "The \"%s\" value (%d) is not valid. Using default %d milliseconds.\n",
             "POLLING_FEQUENCY", seconds, 5000);
    ms = 5000;
  }
  orphan_timer.enable(ms, &orphan_timer_event);
}

// Ends a starter that lost its parent before it got a job. One that has a job goes on without its
// parent, and the check stops for good.
void Starter::check_orphan() {
  // A process whose parent has ended is usually adopted by process 1.
  bool orphan = getppid() == 1;
  bool assigned = job_assigned.load();
  if (orphan && !assigned) {
    dprintfx(D_ALWAYS | D_CATALOG, 29, 82, "%1$s: 2539-452 %2$s is orphaned! Exiting...\n", dprintf_command(),
             program_name_.c_str());
    if (!log_name.empty()) unlink(log_name.c_str());
    exit(EXIT_OK);
  }
  if (assigned) {
    orphan_timer.cancel();
    return;
  }
  // The timer fires once, so each check that finds nothing arms the next.
  enableOrphanTimer();
}

// These handlers only post the order, so little is done where the signal arrives.
// SignalJobInboundTransaction calls some of them too, so a daemon's kill or vacate takes the same
// path as a signal.
void Starter::handleSigquit() {
  postSignalOrder(SIGQUIT);
}
void Starter::handleSigint() {
  postSignalOrder(SIGINT);
}
void Starter::handleSigterm() {
  postSignalOrder(SIGTERM);
}
void Starter::handleSigtstp() {
  postSignalOrder(SIGTSTP);
}
void Starter::handleSigusr1() {
  postSignalOrder(SIGUSR1);
}
void Starter::handleSigusr2() {
  postSignalOrder(SIGUSR2);
}
void Starter::handleSigcont() {
  postSignalOrder(SIGCONT);
}

void Starter::postSignalOrder(int sig) {
  // The order runs later with this pointer, so the starter must still exist then. A non-zero
  // answer means it was not taken: it is logged and not tried again.
  if (signal_orders_.post([this, sig] { runSignalOrder(sig); }) != 0)
    dprintfx(D_ALWAYS, "%s Cannot carry out the order of signal %d.\n", step_id, sig);
}

void Starter::runSignalOrder(int sig) {
  // Read when the order runs, not when it was posted: an order that came before the manager
  // existed goes to the manager if there is one by now.
  JobMgr* m = job_mgr;
  if (m) {
    switch (sig) {
      case SIGQUIT:
        m->killOrder();
        break;
      case SIGINT:
        m->removeOrder();
        break;
      // Both signals vacate the step once there is a manager; below, without one, they end the
      // process in different ways.
      case SIGTERM:
      case SIGTSTP:
        m->vacateOrder();
        break;
      case SIGUSR1:
        m->suspendOrder();
        break;
      case SIGCONT:
        m->resumeOrder();
        break;
      case SIGUSR2:
        m->flushOrder();
        break;
      case SIGHUP: {
        string text("Starter::handleSighup: Job is assigned to starter.");
        m->rejectOrder(text);
        break;
      }
      default:
        break;
    }
    return;
  }
  // Before there is a job manager.
  switch (sig) {
    case SIGQUIT:
      dprintfx(D_ALWAYS, "STARTER received SIGQUIT before Job Manager is created.Exiting\n");
      exit(EXIT_OK);
      break;
    case SIGINT:
      dprintfx(D_ALWAYS, "STARTER received SIGINT before Job Manager is created.Exiting\n");
      exit(EXIT_OK);
      break;
    case SIGTERM:
      if (!log_name.empty()) unlink(log_name.c_str());
      exit(EXIT_OK);
      break;
    case SIGTSTP:
      // _exit leaves at once with a code that tells an early vacate from an ordinary end, so the
      // buffers are written out first.
      flush_log();
      _exit(EXIT_EARLY_VACATE_ORDER);
    case SIGUSR2:
      CvNetProcess::handleSigusr2();
      break;
    // Without a manager there is no step to suspend, resume or reject, so those signals have no
    // effect.
    default:
      break;
  }
}

// Means two things: a starter without a job reads its configuration again, one with a job has the
// signal rejected by its manager. With a step id known but no manager yet, nothing happens.
void Starter::handleSighup() {
  configLock.lockConfigWrite(__PRETTY_FUNCTION__);
  bool known = !step_id_arg.empty() || job;
  // The reject runs as an event once the lock is free: the job manager's
  // work does not belong on the signal thread.
  if (known && job_mgr) postSignalOrder(SIGHUP);
  if (!known) {
    init_params();
    dprintfx(D_ALWAYS, "%s ********** STARTER reconfig ***********\n", step_id);
  }
  configLock.unlockConfig(__PRETTY_FUNCTION__);
  // Re-armed without the lock: cancelling waits for an orphan check in
  // progress, which takes the lock itself.
  if (!known) enableOrphanTimer();
}

// Odd types are soft limits and even ones hard: 3 goes to softLimitExceeded, 4 to
// hardLimitExceeded. Other numbers, or a missing manager, leave the step alone.
void Starter::jobLimitExceeded(int limit_type) {
  if (!job_mgr) return;
  switch (limit_type) {
    case 1:
    case 3:
    case 5:
      job_mgr->softLimitExceeded(limit_type);
      break;
    case 0:
    case 2:
    case 4:
      job_mgr->hardLimitExceeded(limit_type);
      break;
    default:
      break;
  }
}

// Inside this class a plain exit(...) means this method and not the C library's, so each such call
// removes the socket files first. Calls of _exit bypass it.
void Starter::exit(int rc) {
  // The orphan timer is not cancelled: the process ends below, and a cancel
  // would wait for an orphan check in progress, which may itself wait for
  // the Configuration lock that the caller (a signal's order) holds.
  // The socket files are the product account's and the owner's: removed
  // as root, whatever the effective uid was on the way.
  if (geteuid() != 0 && seteuid(0) != 0) {
    // Removed as far as the current identity may.
  }
  // Removing the files is all the closing needed: the process ends here,
  // possibly on the thread that serves one of the sockets.
  if (!startd_unix_path.empty()) unlink(startd_unix_path.c_str());
  // Sockets that were never opened have no path and are skipped, so this can run at any stage of
  // the start.
  if (base_listen_info.path()) unlink(base_listen_info.path());
  if (listen_info.path()) unlink(listen_info.path());
  if (listen_rg_info.path()) unlink(listen_rg_info.path());
  if (!child_unix_path.empty()) unlink(child_unix_path.c_str());
  dprintfx(D_ALWAYS, "%s ********** STARTER exiting ***************\n", step_id);
  flush_log();
  end_process(rc);
}
