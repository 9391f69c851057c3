// The master task: the run directory and the staged executable, the start
// as the job's user through the login shell, and what the new child does
// before the user's command (process group, limits, groups, umask,
// identity, directory, standard files).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/CvClass.h"
#include "api/common/cvsetpenv.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "net/LocalHost.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/ProcessLimit.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/UmaskText.h"
#include "GetExecutableOutboundTransaction.h"
#include "JobMgr.h"
#include "Starter.h"
#include "StatusMgr.h"
#include "TaskProcess.h"
#include "util/Debug.h"
#include "sdo/CvType.h"
#include "util/Printer.h"

namespace {

// Whether two files hold the same bytes.
bool same_file(const string& a, const string& b) {
  FILE* fa = fopen(a.c_str(), "rb");
  FILE* fb = fopen(b.c_str(), "rb");
  bool same = fa && fb;
  while (same) {
    int ca = fgetc(fa), cb = fgetc(fb);
    if (ca != cb) same = false;
    if (ca == EOF || cb == EOF) break;
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return same;
}

const char* kResourceNames[] = {"CPU", "FSIZE", "DATA", "STACK", "CORE", "RSS",
                                "NPROC", "NOFILE", "MEMLOCK", "AS", "LOCKS"};
}  // namespace

void JobMgr::report(string& message) {
  startupFailure(message, Starter::theStarter->child_unix_path.c_str());
  _exit(255);
}

int JobMgr::masterSetup(CvMachine*) {
  string m, detail;
  StepVars& vars = the_step->getStepVars();
  Credential* cred = the_job->credential();
  if (int rc = cred->setUserEuid()) {
    m = string::format("%s: Unable to set uid for user on %s.\n", comp_name, local_host_name().c_str());
    m += Credential::errorMsg(rc, comp_name, detail);
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  bool checkpointable = vars.checkpoint() != StepVars::CHECKPOINT_NO;
  if (checkpointable && !(vars.flags() & STEPVARS_FLAG_RESTART_FROM_CKPT)) {
    string path = vars.ckpt_file.c_str()[0] == '/' ? vars.ckpt_file : vars.ckpt_dir + "/" + vars.ckpt_file;
    if (mkdir(path.c_str(), 0755) != 0) {
      int err = errno;
      struct stat st;
      if (err == EEXIST && stat(path.c_str(), &st) != 0) {
        m = string::format("%1$s: 2512-030 Cannot stat file %2$s.\n", comp_name, path.c_str());
        stepError(m, Status::STATE_REJECTED);
        return RC_FAIL;
      }
      if (err != EEXIST || !S_ISDIR(st.st_mode)) {
        m = string::format("%s: Cannot create the %s directory, %s, on %s. uid=%d errno=%d [%s]\n", comp_name,
                           "ckpt_subdir", path.c_str(), local_host_name().c_str(), static_cast<int>(geteuid()), err,
                           strerror(err));
        stepError(m, Status::STATE_REJECTED);
        return RC_FAIL;
      }
    }
  }
  bool may_create = true;
  const string& execute = clusterSetting(CV_VarCvClusterExecuteDirectory);
  if (!checkpointable) {
    run_dir = execute + "/" + the_step->id();
  } else if (vars.ckptExecuteDirSource() == StepVars::FROM_CONFIG) {
    run_dir = vars.ckpt_execute_dir + "/" + the_step->id();
  } else if (vars.ckptExecuteDirSource() == StepVars::FROM_JOB) {
    run_dir = vars.ckpt_execute_dir;
    may_create = false;
  } else {
    return RC_OK;
  }
  if (may_create) dprintfx(D_ALWAYS, "%s run_dir = %s\n", Starter::step_id, run_dir.c_str());
  // The staged copy takes the executable's own name: the job names it by
  // the path it had where it was submitted.
  const string& exe = master_task->taskVars().executable();
  const char* base = strrchr(exe.c_str(), '/');
  long_name = run_dir + "/" + (base ? string(base + 1) : exe);
  string final_name = long_name;
  bool compare = false;
  struct stat st;
  if (access(long_name.c_str(), F_OK) == 0) {
    if (!checkpointable || (stat(long_name.c_str(), &st) == 0 && st.st_uid != geteuid())) {
      m = string::format(
          "%1$s: 2512-939 The staged executable %2$s already exists on %3$s for the checkpointable job step %4$s.\n",
          comp_name, long_name.c_str(), local_host_name().c_str(), the_step->id().c_str());
      stepError(m, Status::STATE_REJECTED);
      return RC_FAIL;
    }
    compare = true;
    long_name += ".tmp";
  }
  if (stat(run_dir.c_str(), &st) == 0) {
    dprintfx(D_ALWAYS, "%s The execute directory %s\n\talready exists from a previous run.\n", Starter::step_id,
             run_dir.c_str());
    dprintfx(D_ALWAYS, "\tReusing the directory\n");
  } else if (may_create && mkdir(run_dir.c_str(), 0700) != 0) {
    int err = errno;
    m = string::format("%s: Cannot create the %s directory, %s, on %s. uid=%d errno=%d [%s]\n", comp_name, "run",
                       run_dir.c_str(), local_host_name().c_str(), static_cast<int>(geteuid()), err, strerror(err));
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  if (chdir(run_dir.c_str()) != 0) {
    int err = errno;
    m = string::format("%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n", comp_name, "run",
                       run_dir.c_str(), local_host_name().c_str(), static_cast<int>(geteuid()), err, strerror(err));
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  Starter::theStarter->cmd_status = Starter::RC_OK;
  auto* t = new GetExecutableOutboundTransaction(this, the_step, run_dir, long_name, &m);
  if (!Starter::theStarter->queueSchedd(the_job->scheddHost(), t)) Starter::theStarter->cmd_status = Starter::RC_FAIL;
  if (Starter::theStarter->cmd_status != Starter::RC_FAIL) {
    if (compare) {
      bool same = same_file(long_name, final_name);
      unlink(long_name.c_str());
      long_name = final_name;
      if (!same) {
        m = string::format(
            "%1$s: 2512-939 The staged executable %2$s already exists on %3$s for the checkpointable job step "
            "%4$s.\n",
            comp_name, final_name.c_str(), local_host_name().c_str(), the_step->id().c_str());
        stepError(m, Status::STATE_REJECTED);
        return RC_FAIL;
      }
    }
    return RC_OK;
  }
  if (m.empty()) m = string::format("%s: Cannot receive executable from Schedd\n", comp_name);
  stepError(m, Status::STATE_REJECTED);
  return RC_FAIL;
}

int JobMgr::runMaster() {
  string m;
  // A step whose tasks name no master task has no program to start here.
  if (!master_task) {
    m = string::format("%s: The job step %s has no master task to start.\n", comp_name, the_step->id().c_str());
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  StepVars& vars = the_step->getStepVars();
  TaskInstance* inst = master_task && master_task->taskInstanceCount() > 0 ? master_task->taskInstance(0) : nullptr;
  string shell = vars.shell.empty() ? string("/bin/sh") : vars.shell;
  string user = the_job->credential()->userName();
  auto* p = new TaskProcess(StarterProcess::MASTER_TASK, this, inst);
  TaskVars& tv = master_task->taskVars();
  string exec_text;
  if (vars.checkpoint() == StepVars::CHECKPOINT_NO || vars.ckptExecuteDirSource() != StepVars::NOT_SET)
    exec_text = long_name;
  else
    exec_text = tv.execPath() + "/" + tv.executable();
  string command = "exec " + exec_text + " " + tv.execArgs();
  char* argv[] = {const_cast<char*>(shell.c_str()), const_cast<char*>("-c"), const_cast<char*>(command.c_str()),
                  nullptr};
  string iwd = vars.initial_dir;
  env.setPwdVar(iwd);
  char** envp = env.getTaskEnv();
  dprintfx(D_TRANSACTION, "%s Using setpenv to start task, \"%s %s %s\", for user %s.\n", Starter::step_id,
           shell.c_str(), "-c", command.c_str(), user.c_str());
  if (p->setpenv(nullptr, -1, nullptr, const_cast<char*>(user.c_str()), CV_SETPENV_PROCESS, envp, argv, false) != 0) {
    int err = errno;
    delete p;
    Environment::freeEnv(envp);
    m = string::format("%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name, "main task", err,
                       strerror(err));
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  UiList<StarterProcess>::cursor_t c = nullptr;
  process_list.insert_first(p, c);
  if (inst) inst->process(p);
  dprintfx(D_ALWAYS, "%s Main task program started (pid=%d process count=%d).\n", Starter::step_id, p->getPid(),
           process_list.size());
  Environment::freeEnv(envp);
  status_mgr->masterRunning(inst);
  return RC_OK;
}

void JobMgr::initMasterTask() {
  initTask();
  StepVars& vars = the_step->getStepVars();
  if (chdir(vars.initial_dir.c_str()) != 0) {
    int err = errno;
    string m = string::format("%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n", comp_name,
                              "initial working", vars.initial_dir.c_str(), local_host_name().c_str(),
                              static_cast<int>(geteuid()), err, strerror(err));
    report(m);
  }
  if (vars.flags() & STEPVARS_FLAG_RESTART_FROM_CKPT) {
    if (vars.checkpoint() != StepVars::CHECKPOINT_NO) {
      putenv(const_cast<char*>("CHECKPOINT=yes"));
      setStdio(vars, APPEND_FILE);
    }
  } else {
    setupIO(vars);
  }
}

int JobMgr::setupIO(StepVars& vars) {
  setStdio(vars, TRUNC_FILE);
  return RC_OK;
}

void JobMgr::initTask() {
  const char* fn = __PRETTY_FUNCTION__;
  StepVars& vars = the_step->getStepVars();
  Credential* cred = the_job->credential();
  string m, detail;
  setpgid(0, getpid());
  setProcessLimits(vars);
  if (int rc = cred->setGroups()) {
    m = Credential::errorMsg(rc, comp_name, detail);
    report(m);
  }
  // The starter's own umask is 0: going on would leave the job's files
  // writable by everyone.
  if (!setUmask()) {
    m = umaskRefusal();
    report(m);
  }
  struct rlimit saved[11];
  bool all_saved = true;
  for (int r = 0; r < 11; ++r) {
    if (getrlimit(r, &saved[r]) != 0) {
      dprintfx(D_ALWAYS, "%s: getrlimit64() failed for resource number = %d; errno=%d\n", Starter::step_id, r,
               errno);
      all_saved = false;
      break;
    }
    dprintfx(D_FULLDEBUG, "%s: Process %s (%d) limit returned by getrlimit64 are %lld (soft) and %lld (hard).\n", fn,
             kResourceNames[r], r, static_cast<long long>(saved[r].rlim_cur),
             static_cast<long long>(saved[r].rlim_max));
  }
  if (int rc = cred->setProcessCredentials(448)) {
    m = string::format("%s: Unable to set uid for user.\n", comp_name);
    m += Credential::errorMsg(rc, comp_name, detail);
    report(m);
  }
  if (!all_saved) return;
  if (access(vars.initial_dir.c_str(), R_OK | X_OK) != 0) {
    int err = errno;
    m = string::format("%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n", comp_name,
                       "initial working", vars.initial_dir.c_str(), local_host_name().c_str(),
                       static_cast<int>(geteuid()), err, strerror(err));
    report(m);
  }
  for (int r = 0; r < 11; ++r) {
    struct rlimit now;
    if (getrlimit(r, &now) != 0) {
      dprintfx(D_ALWAYS, "%s: getrlimit64() failed for resource number = %d; errno=%d\n", Starter::step_id, r,
               errno);
      continue;
    }
    bool lower = false;
    if (saved[r].rlim_cur < now.rlim_cur) now.rlim_cur = saved[r].rlim_cur, lower = true;
    if (saved[r].rlim_max < now.rlim_max) now.rlim_max = saved[r].rlim_max, lower = true;
    if (!lower) continue;
    dprintfx(D_FULLDEBUG, "%s: Setting process %s (%d) limit to %lld (soft) and %lld (hard).\n", fn,
             kResourceNames[r], r, static_cast<long long>(now.rlim_cur), static_cast<long long>(now.rlim_max));
    if (setrlimit(r, &now) != 0)
      dprintfx(D_ALWAYS, "%s: setrlimit64() failed for resource number = %d; errno=%d\n", Starter::step_id, r,
               errno);
  }
}

void JobMgr::setProcessLimits(StepVars& vars) {
  int nice_value = 0;
  if (CvConfig* c = CvConfig::get_stanza(vars.job_class, CV_ClassType)) {
    if (auto* cls = dynamic_cast<CvClass*>(c)) nice_value = cls->get_nice();
    c->rel_ref(__PRETTY_FUNCTION__);
  }
  if (geteuid() != 0 && setreuid(0, 0) != 0) {
    // The limits below can then only be lowered.
  }
  const int unlimited[] = {RLIMIT_CPU,     RLIMIT_CORE,  RLIMIT_AS,    RLIMIT_DATA, RLIMIT_FSIZE, RLIMIT_LOCKS,
                           RLIMIT_MEMLOCK, RLIMIT_NOFILE, RLIMIT_NPROC, RLIMIT_RSS,  RLIMIT_STACK};
  for (int r : unlimited) {
    struct rlimit rl{RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(r, &rl) != 0) {
      // A container may not allow raising a limit: the step's own limits
      // still apply below.
      dprintfx(D_FULLDEBUG, "%s: Cannot raise limit %d, errno=%d\n", Starter::step_id, r, errno);
    }
  }
  Credential* cred = the_job->credential();
  int rc = cred->setLimitCredentials();
  if (rc == Credential::PAM_SESSION_OPEN_FAILED || rc == Credential::PAM_OPEN_FAILED ||
      rc == Credential::DLOPEN_PAM_FAILED) {
    dprintfx(D_FULLDEBUG, "Unlimited process limits will be used as the default  for the user job step.\n");
  } else if (rc) {
    string m = string::format("%s: Unable to set process limits for user.\n", comp_name), detail;
    m += Credential::errorMsg(rc, comp_name, detail);
    report(m);
  }
  const CvLimit::resource order[] = {CvLimit::LIMIT_CPU,     CvLimit::LIMIT_CORE,  CvLimit::LIMIT_DATA,
                                     CvLimit::LIMIT_AS,      CvLimit::LIMIT_NPROC, CvLimit::LIMIT_MEMLOCK,
                                     CvLimit::LIMIT_LOCKS,   CvLimit::LIMIT_NOFILE, CvLimit::LIMIT_FILE,
                                     CvLimit::LIMIT_RSS,     CvLimit::LIMIT_STACK};
  for (CvLimit::resource r : order) {
    // A limit the step leaves unset changes nothing (ProcessLimit::set).
    const ProcessLimit* l = vars.processLimit(r);
    if (l && (l->hard() >= 0 || l->soft() >= 0)) setLimit(*vars.writeProcessLimit(r));
  }
  dprintfx(D_FULLDEBUG, "%s: Incrementing nice value by %d\n", __PRETTY_FUNCTION__, nice_value);
  errno = 0;
  if (nice(nice_value) == -1 && errno != 0)
    dprintfx(D_ALWAYS, "%s: Unable to nice(%d) : errno=%d\n", Starter::step_id, nice_value, errno);
}

void JobMgr::setLimit(ProcessLimit& limit) {
  string detail;
  if (limit.set(the_step->id(), comp_name, detail)) {
    string m = string::format("%s: Unable to set %s limit for user.\n", comp_name, limit.name().c_str());
    m += detail;
    report(m);
  }
}

bool JobMgr::setUmask() {
  mode_t mask = 0;
  if (!umask_text::parse(the_step->_umask, mask)) return false;
  umask(mask);
  return true;
}

string JobMgr::umaskRefusal() {
  return string::format("%s: Cannot set the umask of the step: \"%s\" is not a umask text.\n", comp_name,
                        the_step->_umask.c_str());
}

void JobMgr::setStdio(StepVars& vars, trunc_flag how) {
  Printer::setDefPrinter(nullptr);
  for (int fd = 0; fd < 256; ++fd) close(fd);
  openStd(0, vars.initial_dir, vars.input_file, O_RDONLY);
  int flags = O_WRONLY | O_CREAT;
  if (how == TRUNC_FILE) flags |= O_TRUNC;
  if (how == APPEND_FILE) flags |= O_APPEND;
  openStd(1, vars.initial_dir, vars.output_file, flags);
  if (vars.error_file != vars.output_file)
    openStd(2, vars.initial_dir, vars.error_file, flags);
  else
    dup2(1, 2);
}

void JobMgr::openStd(int fd, const string& initial_dir, const string& file_name, int flags) {
  string path = file_name.c_str()[0] == '/' ? file_name : initial_dir + "/" + file_name;
  int got = open(path.c_str(), flags, 0600);
  if (got < 0) {
    int err = errno;
    string m = string::format("%s: Cannot open file %s in mode %o. errno=%d [%s]\n", comp_name, path.c_str(), flags,
                              err, strerror(err));
    report(m);
  }
  if (got != fd) {
    dup2(got, fd);
    close(got);
  }
}

int JobMgr::setupTaskProcessAttrs() {
  dprintfx(D_FULLDEBUG, "inside setup task process attrs.\n");
  // CPU resource sets are not made on this platform: nothing to hand on.
  return RC_OK;
}

void JobMgr::cleanupTaskProcessAttrs() {}
