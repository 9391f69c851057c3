/*
 * Runs one child program of the step from both sides of the fork. In the starter, setpenv prepares
 * the tracking path, becomes root, forks and drops back to the product's uid; in the child,
 * initialize and execIt run before the program, and exec_failure reports when it cannot be
 * executed. The child's exit and pipe input are passed through callbacks_, so that the job manager
 * is called under the starter's lock. Signals go out as root, after the tracking group has been
 * thawed when tracking is on.
 */
#include "StarterProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/common/cvsetpenv.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "JobMgr.h"
#include "Starter.h"
#include "thread/FileDesc.h"
#include "util/Debug.h"
#include "util/FreezerGroup.h"
#include "util/Printer.h"

namespace {

// The effective uid raised to root for the scope (when it can be), and put
// back afterwards.
class RootEuid {
 public:
  // before_ is declared ahead of raised_ and so is set first, which the second initialiser relies
  // on. raised_ stays false when the process is already root or the switch is refused, so the
  // destructor undoes only a switch made here.
  RootEuid() : before_(geteuid()), raised_(before_ != 0 && seteuid(0) == 0) {}
  ~RootEuid() {
    if (raised_ && seteuid(before_) != 0)
      dprintfx(D_ALWAYS, "%s Cannot restore the effective uid %d.\n", Starter::step_id, static_cast<int>(before_));
  }
  RootEuid(const RootEuid&) = delete;
  RootEuid& operator=(const RootEuid&) = delete;

 private:
  uid_t before_;
  bool raised_;
};

// Sends sig to target (a pid, or minus a process group), preceded by
// SIGCONT so that a stopped child takes it at once.
void send_signal(pid_t target, int sig) {
  RootEuid root;
  if (sig != SIGCONT) kill(target, SIGCONT);
  if (kill(target, sig) != 0 && errno != ESRCH) {
    // A target that has gone is no failure. The effective uid is the
    // process's: a thread that switched it meanwhile shows here.
    int err = errno;
    dprintfx(D_ALWAYS, "%s Cannot send signal %d to %d: errno=%d [%s], effective uid %d.\n", Starter::step_id, sig,
             static_cast<int>(target), err, strerror(err), static_cast<int>(geteuid()));
  }
}

}  // namespace

StarterProcess::StarterProcess(process_type type, JobMgr* mgr) : job_mgr(mgr), _type(type) {}

StarterProcess::~StarterProcess() {
  // Callbacks must end before the pipe ends are deleted; a late one would read through a freed
  // descriptor object.
  stopCallbacks();
  delete process_pipe[0];
  delete process_pipe[1];
}

void StarterProcess::stopCallbacks() {
  // detach() first: once it returns the framework delivers nothing more, so
  // nothing posts after the cancel.
  detach();
  callbacks_.cancel();
}

string StarterProcess::name() {
  if (_name.empty()) {
    switch (_type) {
      case PROLOG: _name = "prolog"; break;
      case UE_PROLOG: _name = "user environment prolog"; break;
      case CHECK_PRIV: _name = "check privilege program"; break;
      case MASTER_TASK: _name = "program"; break;
      case TASK: _name = "task"; break;
      case EPILOG: _name = "epilog"; break;
      case UE_EPILOG: _name = "user environment epilog"; break;
      case SSHD: _name = "sshd"; break;
    }
  }
  return _name;
}

void StarterProcess::initialize() {
  // This runs in the child, so getpid() is the child's own pid. Joining the group before the job
  // manager's initialiser and the program means that whatever they fork later starts inside the
  // group too.
  if (penv_ && penv_tracking_) process_tracking_register_child(static_cast<int>(getpid()));
  if (!job_mgr) return;
  switch (_type) {
    case PROLOG: job_mgr->initProlog(); break;
    case UE_PROLOG: job_mgr->initUeProlog(); break;
    case CHECK_PRIV: job_mgr->initCheckPriv(); break;
    case MASTER_TASK: job_mgr->initMasterTask(); break;
    case TASK: job_mgr->initTask(); break;
    case EPILOG: job_mgr->initEpilog(); break;
    case UE_EPILOG: job_mgr->initUeEpilog(); break;
    case SSHD: job_mgr->initSSHD(); break;
  }
}

// The exit takes two passes. On the framework's thread this posts a second call of terminated()
// and answers true, which ends the first pass; in the posted call inCallback() holds, so it
// answers false and terminated() goes on to the handler.
bool StarterProcess::handOffExit() {
  if (LockedDispatch::inCallback()) return false;
  // A failed post is logged and still answers true, so the handler does not run on the framework's
  // thread without the lock.
  if (callbacks_.post([this] { terminated(); }) != 0)
    dprintfx(D_ALWAYS, "%s The end of the %s process (%d) cannot be handed to the job manager.\n", Starter::step_id,
             name().c_str(), getPid());
  return true;
}

void StarterProcess::terminated() {
  // The handler reached below may delete this record, so no member may be touched after the
  // switch.
  if (handOffExit()) return;
  if (!job_mgr) return;
  switch (_type) {
    case PROLOG: job_mgr->prologExit(); break;
    case UE_PROLOG: job_mgr->uePrologExit(); break;
    case CHECK_PRIV: job_mgr->checkPrivExit(); break;
    case MASTER_TASK: job_mgr->masterTaskExit(this); break;
    case EPILOG: job_mgr->epilogExit(); break;
    case UE_EPILOG: job_mgr->ueEpilogExit(); break;
    case TASK:
    case SSHD: job_mgr->taskExit(this); break;
  }
}

// The arguments "ls" and "-l" give "ls -l " with the trailing blank; a null vector gives an empty
// text.
string StarterProcess::commandText(char* const* argv) {
  string text;
  for (size_t i = 0; argv && argv[i]; i++) {
    text += argv[i];
    text += " ";
  }
  return text;
}

bool StarterProcess::trackingOn() {
  return CvConfig::this_cluster && CvConfig::this_cluster->get_int(CV_VarProcessTracking) != 0;
}

string StarterProcess::trackingDir() {
  // The starter is the execution daemon's child; the group is formed here,
  // in the starter, never in a child of it.
  const char* dir = Starter::theStarter ? Starter::theStarter->cv_freezer_dir.c_str() : "";
  // Starter 200 under daemon 100 gives "<dir>/100/200".
  return string::format("%s/%d/%d", dir, static_cast<int>(getppid()), static_cast<int>(getpid()));
}

// Everything the child needs is stored in members before the fork, because the child works on its
// copy of this object in initialize() and execIt(). A null user is kept as an empty string.
int StarterProcess::setpenv(SynchronizationEvent* event, int nfds, FileDesc** fds, char* user, int mode, char** env,
                            char** argv, bool) {
  penv_ = true;
  penv_user_ = user ? user : "";
  penv_mode_ = mode;
  penv_tracking_ = trackingOn();
  // The path has to be formed before the fork: in the child, getppid() and getpid() would give the
  // starter and the child, and so a different directory.
  tracking_dir_ = penv_tracking_ ? trackingDir() : string();
  uid_t before = geteuid();
  // Root for the fork, so that the child can take any identity.
  if (setreuid(0, 0) != 0)
    // The child's identity switch then fails and is reported by the child.
    dprintfx(D_ALWAYS, "%s Cannot become root for the start of the %s, errno=%d [%s]\n", Starter::step_id,
             name().c_str(), errno, strerror(errno));
  int pid = spawnve(event, nfds, nfds < 0 ? nullptr : fds, argv ? argv[0] : nullptr, argv, env);
  // The logging and the uid switch below may change errno; the caller must see the value left by
  // the fork.
  int saved = errno;
  // The product's uid takes precedence over the uid found on entry; (uid_t)-1 means that none is
  // known, and then the earlier uid is restored.
  uid_t back = before;
  if (Starter::theStarter && Starter::theStarter->productUid() != static_cast<uid_t>(-1))
    back = Starter::theStarter->productUid();
  // Also after a failed fork: the starter never stays root.
  if (geteuid() != back && seteuid(back) != 0)
    dprintfx(D_ALWAYS, "%s Cannot set the effective uid back to %d, errno=%d [%s]\n", Starter::step_id,
             static_cast<int>(back), errno, strerror(errno));
  errno = saved;
  return pid < 0 ? -1 : 0;
}

int StarterProcess::execIt() {
  if (!penv_) return Process::execIt();
  Printer::setDefPrinter(nullptr);
  char* const* argv = args();
  char* const* envp = env();
  string command = commandText(argv);
  string detail;
  // The directory check does not stop the start. Its text is kept and added to the report only if
  // cvsetpenv comes back, which means that the program was not executed.
  int unusable = pwd_check(const_cast<char**>(envp), command.c_str(), detail);
  cvsetpenv(penv_user_.c_str(), penv_mode_, envp, argv);
  // exec_failure reads errno first, so nothing that could change it may be put between cvsetpenv
  // and this call.
  exec_failure(const_cast<char*>(command.c_str()), unusable ? const_cast<char*>(detail.c_str()) : nullptr);
  // An override of exec_failure that returns ends the child all the same.
  _exit(255);
}

void StarterProcess::exec_failure() {
  // Building the command text allocates memory and may change errno, so the value of the failed
  // exec is put back before the report is made.
  int err = errno;
  string command = commandText(args());
  errno = err;
  exec_failure(const_cast<char*>(command.c_str()), nullptr);
}

// An environment without a PWD entry passes with 0, since there is nothing to check. If PWD occurs
// more than once the last one counts: "PWD=/a" followed by "PWD=/b" checks /b.
int StarterProcess::pwd_check(char** env, const char* command, string& message) {
  if (!env || !env[0]) return 0;
  const char* dir = nullptr;
  for (size_t i = 0; env[i]; i++)
    if (strncmp(env[i], "PWD=", 4) == 0) dir = env[i] + 4;
  if (!dir) return 0;
  struct stat st;
  int err = 0;
  bool found = false;
  // stat gets up to three tries in a row without a pause; if all fail, err holds the errno of the
  // last one.
  for (int attempt = 0; attempt < 3 && !found; attempt++) {
    if (stat(dir, &st) == 0)
      found = true;
    else
      err = errno;
  }
  if (found) {
    if (!S_ISDIR(st.st_mode)) {
      err = ENOTDIR;
    } else {
      // On a directory X_OK means permission to search it. euidaccess tests with the effective
      // uid, where access would use the real one.
      if (euidaccess(dir, X_OK) == 0) return 0;
      err = errno;
    }
  }
  message = string::format(
      "stat check of directory \"%s\" when setting up the execution environment for command \"%s\" returned "
      "errno=%ld [%s]\n",
      dir, command ? command : "", static_cast<long>(err), strerror(err));
  return 1;
}

// Builds the whole report in the child before sending it: the exec error, the directory detail if
// there is one, then a stat result if the program file cannot be found. errno is saved first
// because the formatting calls may overwrite it.
void StarterProcess::exec_failure(char* command, char* detail) {
  int err = errno;
  const char* program = job_mgr && job_mgr->comp_name ? job_mgr->comp_name : "Corva_starter";
  const char* text = command ? command : "";
  string m = dprintfToBuf(D_CATALOG, 20, 29, "%s: Cannot exec process for %s. errno=%ld [%s]\nFailing command: %s\n",
                          program, name().c_str(), static_cast<long>(err), strerror(err), text);
  // The privilege check tells its result through exit status 4 alone; no report is sent to the
  // starter.
  if (_type == CHECK_PRIV) _exit(4);
  if (detail) m += detail;
  // The program is the command's first word.
  const char* begin = text + strspn(text, " \t");
  // For "/bin/ls -l " begin points at the slash and len is 7, so "/bin/ls" is checked. A path that
  // itself contains a blank is cut at that blank.
  size_t len = strcspn(begin, " \t");
  string program_path(begin, static_cast<int>(len));
  struct stat st;
  if (stat(program_path.c_str(), &st) != 0) {
    int stat_err = errno;
    m += string::format("stat check of command \"%s\" returned errno=%ld [%s]\n", program_path.c_str(),
                        static_cast<long>(stat_err), strerror(stat_err));
  }
  // Without a job manager there is no one to send the report through, so the exit status is the
  // only sign. _exit is used throughout because it skips the exit handlers and buffered output
  // copied from the starter by the fork.
  if (!job_mgr) _exit(255);
  const char* path = "";
  if (Starter::theStarter)
    path = _type == PROLOG ? Starter::theStarter->netprocessUnixPath() : Starter::theStarter->child_unix_path.c_str();
  // The prolog reports over a different socket path from the other types; a null path is passed on
  // as an empty string.
  job_mgr->startupFailure(m, path ? path : "");
  _exit(255);
}

int StarterProcess::initPipe() {
  int rc = FileDesc::pipe(process_pipe);
  // A pipe that nobody watches counts as a failure. Both ends are then deleted and set to null, so
  // that the destructor does not delete them a second time, and errno is given a definite value
  // for the caller.
  if (rc >= 0 && watchPipe() != 0) {
    delete process_pipe[0];
    delete process_pipe[1];
    process_pipe[0] = process_pipe[1] = nullptr;
    errno = EAGAIN;
    rc = -1;
  }
  return rc;
}

int StarterProcess::watchPipe() {
  // A pipe that was never made, or whose read end has no open descriptor, cannot be watched.
  if (!process_pipe[0] || process_pipe[0]->fd() < 0) return -1;
  return callbacks_.watch(process_pipe[0]->fd(), [this] { processPipeReady(this); });
}

void StarterProcess::closePipe(int i) {
  // This closes the descriptor but keeps the FileDesc object, which the destructor deletes. An
  // index other than 0 or 1 is ignored.
  if ((i == 0 || i == 1) && process_pipe[i]) process_pipe[i]->close();
}

FileDesc* StarterProcess::processPipe(int i) { return i == 0 || i == 1 ? process_pipe[i] : nullptr; }

void StarterProcess::processPipeReady(void* arg) {
  if (arg) static_cast<StarterProcess*>(arg)->readPipe();
}

int StarterProcess::process_tracking_register_child(int pid) {
  static const char fn[] = "int StarterProcess::process_tracking_register_child(int)";
  // In a child started by setpenv the stored path is used; the path formed on the spot is right
  // only when this runs in the starter itself.
  string dir = tracking_dir_.empty() ? trackingDir() : tracking_dir_;
  FreezerGroup group(FreezerGroup::kindOf(dir));
  string path = group.tasksFile(dir);
  int rc = 0;
  {
    // The inner block keeps root for the write and its error report only; the closing debug line
    // runs under the former uid.
    RootEuid root;
    bool open_failed = false;
    // The kernel takes the pid when the text is written, so a refusal
    // shows as a failed write.
    if (group.addTask(dir, pid, open_failed) != 0) {
      int err = errno;
      if (open_failed)
        dprintfx(D_ALWAYS, "%s: Can not open file %s, errno=%d [%s]\n", fn, path.c_str(), err, strerror(err));
      else
        dprintfx(D_ALWAYS, "%s: Can not write file %s with pid = %d, errno=%d [%s]\n", fn, path.c_str(), pid, err,
                 strerror(err));
      rc = -1;
    }
  }
  dprintfx(D_FULLDEBUG, "%s: write pid %d of the child process to file %s\n", fn, pid, path.c_str());
  return rc;
}

void StarterProcess::process_tracking_resume_for_sig() {
  static const char fn[] = "void StarterProcess::process_tracking_resume_for_sig()";
  // Signals are sent from the starter, so the path can be formed afresh here, without the one
  // stored for the child.
  string dir = trackingDir();
  FreezerGroup group(FreezerGroup::kindOf(dir));
  string path = group.stateFile(dir);
  int rc = -1;
  {
    RootEuid root;
    bool open_failed = false;
    rc = group.writeState(path, "THAWED", open_failed);
    if (rc < 0) {
      int err = errno;
      if (open_failed)
        dprintfx(D_ALWAYS, "%s: Failed to open %s, errno=%d [%s]\n", fn, path.c_str(), err, strerror(err));
      else
        dprintfx(D_ALWAYS, "%s: Can not write THAWED to file %s, rc = %d, errno=%d [%s]\n", fn, path.c_str(), rc,
                 err, strerror(err));
    }
  }
  dprintfx(D_FULLDEBUG, "%s: write THAWED to file %s, return code %d\n", fn, path.c_str(), rc);
}

void StarterProcess::signalProcess(int signal) {
  // A frozen process does not act on a signal until it is thawed, so the group is thawed before
  // the signal is sent.
  if (trackingOn()) process_tracking_resume_for_sig();
  int pid = getPid();
  // No child, or one already reaped whose pid may be another's by now:
  // kill() with 0 or -1 would reach the starter's group or everyone.
  if (pid <= 0 || hasExited()) return;
  send_signal(pid, signal);
}

void StarterProcess::signalProcessGroup(int signal) {
  if (trackingOn()) process_tracking_resume_for_sig();
  int pid = getPid();
  if (pid <= 0 || hasExited()) return;
  pid_t group;
  {
    RootEuid root;
    group = getpgid(pid);
  }
  // The whole group is signalled only if the child leads it. Child 500 in group 500 gives target
  // -500; in group 400, which others may share, only 500 is signalled. A failed getpgid gives -1,
  // which also leads to the single pid.
  send_signal(group == pid ? -pid : pid, signal);
}
