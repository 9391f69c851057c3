// The job manager's setup road: from the root check to the privilege check,
// the failure report, the child-side initialisers of the administrator and
// user programs, the start-up mail header, the task lookups and the step's
// own ssh daemon. The master task is in JobMgrMaster.cpp, the end of the
// road in JobMgrEnd.cpp.
#include "JobMgr.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "api/common/cvsetpenv.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "net/LocalHost.h"
#include "fwork/LocalMailer.h"
#include "net/Machine.h"
#include "net/MachineQueue.h"
#include "net/PortInUse.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepWalk.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/UmaskText.h"
#include "spool/StatusFile.h"
#include "GetCredentialsOutboundTransaction.h"
#include "PassedConnection.h"
#include "PrologProcess.h"
#include "Starter.h"
#include "StarterStep.h"
#include "StartupFailureOutboundTransaction.h"
#include "StatusMgr.h"
#include "TaskProcess.h"
#include "thread/FileDesc.h"
#include "util/Debug.h"

// An absent cluster configuration reads as an empty setting, so callers need no null check:
// runProlog and runUeProlog take the empty string to mean that no program is specified. The
// fallback is static, so the returned reference stays valid.
const string& JobMgr::clusterSetting(CV_Specification id) {
  static const string empty;
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_string(id) : empty;
}

// The status file is made before the status manager, which is handed it, and the environment is
// set up last, once the step is known. A null job, or one without a step, leaves the_step and
// master_task null and gives the status file an empty id.
JobMgr::JobMgr(Job* job) : the_job(job) {
  exit_timer_event.job_mgr = this;
  ckpt_timer_event.job_mgr = this;
  Job::cursor_t c = nullptr;
  the_step = the_job ? the_job->getFirstJobStep(c) : nullptr;
  status_file = new StatusFile(the_step ? the_step->id() : string());
  status_mgr = new StatusMgr(the_step, status_file, this);
  master_task = the_step ? the_step->masterTask() : nullptr;
  comp_name = Starter::theStarter ? Starter::theStarter->myName() : "Corva_starter";
  env.initEnv(the_step);
}

// The timers are cancelled first because their events point back to this object. ue_prolog is
// freed here, so uePrologExit must not delete the process it takes off the list. The status
// manager goes before the status file it was given.
JobMgr::~JobMgr() {
  ckpt_timer.cancel();
  exit_timer.cancel();
  delete ue_prolog;
  delete status_mgr;
  delete status_file;
  if (the_job) the_job->rel_ref(__PRETTY_FUNCTION__);
}

// The job at hand serves as the full one. buildHostList reads full_job, so runJob must call this
// before the host list is built; there, a return of 1 would end the road.
int JobMgr::getFullJob() {
  full_job = the_job;
  return 0;
}

// Three cases meet here: the user prolog is not configured, has no program, or ended well. The
// privilege check is next.
int JobMgr::prologsComplete() { return runCheckPriv(); }

void JobMgr::start(bool caller_locked) {
  startRoad([this] { runJob(); }, "started", caller_locked);
}

// post returns 0 when it has taken the road. Otherwise the road runs before this call returns, and
// the lock decides how: a caller or callback that already holds it runs the road directly, while
// anyone else goes through runLocked.
void JobMgr::startRoad(const std::function<void()>& road, const char* what, bool caller_locked) {
  if (road_.post(road) == 0) return;
  // No thread for the road: it runs here.
  if (caller_locked || LockedDispatch::inCallback()) {
    dprintfx(D_ALWAYS, "%s The job step is %s on this thread, under the lock its caller holds.\n",
             Starter::step_id, what);
    road();
    return;
  }
  dprintfx(D_ALWAYS, "%s The job step is %s on this thread, under the starter's lock.\n", Starter::step_id, what);
  LockedDispatch::runLocked(road);
}

// First stage of the road. RC_OK does not mean that the job is done: either the prolog was
// started, and prologExit resumes the road when it ends, or there was no prolog and the later
// stages were entered from here.
int JobMgr::runJob() {
  string m;
  status_mgr->stepInitialization();
  Credential* cred = the_job->credential();
  // A missing credential is refused just like root's; the message then shows uid=0 and gid=0.
  if (!cred || cred->isPrivileged()) {
    m = string::format("%s: Cannot run a job for root, uid=%d, gid=%d.\n", comp_name, cred ? cred->_uid : 0,
                       cred ? cred->_gid : 0);
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  // Refused before any program of the step runs: every child of the user
  // takes this umask, and the starter's own is 0.
  mode_t mask = 0;
  if (!umask_text::parse(the_step->_umask, mask)) {
    m = umaskRefusal();
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  if (restricted_login(m)) {
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  if (getFullJob() == 1) return RC_FAIL;
  bool setup_failed = false;
  {
    // The prolog environment and the host list are one update of the
    // status file, on disk before the step is told anything or the prolog
    // starts: a failure is only recorded here, and the step rejected once
    // the group has closed.
    StatusFile::Group group(status_file);
    setup_failed = env.initPrologEnv(the_step, status_file, m) == 1;
    if (!setup_failed) {
      env.initTaskEnv(the_step);
      auto* ss = dynamic_cast<StarterStep*>(the_step);
      // The host list and the resource list built from it are made where the master task is, or
      // where a StarterStep stands at hierarchical level 0. Elsewhere both are skipped, and that
      // is no failure.
      if (master_task || (ss && ss->hierarchical_level == 0)) {
        setup_failed = buildHostList(m) == RC_FAIL;
        if (!setup_failed) env.initResourceList(the_step, host_list, status_file);
      }
    }
  }
  if (setup_failed) {
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  return runProlog() == RC_FAIL ? RC_FAIL : RC_OK;
}

// Starts the administrator's prolog and returns without waiting for its end. With no program
// configured, continueSetup is called straight away and its result becomes the result here.
int JobMgr::runProlog() {
  string program = clusterSetting(CV_VarCvClusterJobProlog);
  status_mgr->prologProcessingStarted();
  if (program.empty()) {
    dprintfx(D_ALWAYS, "%s Prolog not run, no program was specified.\n", Starter::step_id);
    return continueSetup();
  }
  auto* p = new StarterProcess(StarterProcess::PROLOG, this);
  char** envp = env.getPrologEnv();
  dprintfx(D_TRANSACTION, "%s Using execle to start prolog, \"%s\".\n", Starter::step_id, program.c_str());
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  int pid = p->spawnve(nullptr, -1, nullptr, program.c_str(), argv, envp);
  if (pid <= 0) {
    // errno is saved first because the clean-up calls may overwrite it. The process object is not
    // on process_list yet, so nobody else would free it.
    int err = errno;
    delete p;
    Environment::freeEnv(envp);
    string m = string::format("%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name, "prolog", err,
                              strerror(err));
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  UiList<StarterProcess>::cursor_t c = nullptr;
  // The exit handlers fetch their process with delete_first, so the child just started has to be
  // at the head of the list.
  process_list.insert_first(p, c);
  dprintfx(D_ALWAYS, "%s Prolog program, %s, started (pid=%d process count=%d).\n", Starter::step_id,
           program.c_str(), pid, process_list.size());
  Environment::freeEnv(envp);
  return RC_OK;
}

// prologComplete judges the exit and still needs p, so p is deleted after it. A nonzero answer
// resumes the setup; zero sends the step to the epilog, and that path returns RC_OK as well.
int JobMgr::prologExit() {
  exit_timer.cancel();
  StarterProcess* p = process_list.delete_first();
  dprintfx(D_TRANSACTION, "%s Prolog process (%d) exited, process_count=%d.\n", Starter::step_id,
           p ? p->getPid() : -1, process_list.size());
  int go_on = status_mgr->prologComplete(p, &env);
  delete p;
  if (go_on) return continueSetup() == RC_FAIL ? RC_FAIL : RC_OK;
  runEpilog();
  return RC_OK;
}

// Second stage, entered after the prolog or in place of it. The job's uid, gid and groups are
// verified on this machine before credentials are fetched and before runUeProlog takes on the
// owner's uid. Each failure ends the step as rejected.
int JobMgr::continueSetup() {
  string m;
  string execute = clusterSetting(CV_VarCvClusterExecuteDirectory);
  setCkptVars();
  if (chdir(execute.c_str()) != 0) {
    int err = errno;
    m = string::format("%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n", comp_name, "execute",
                       execute.c_str(), local_host_name().c_str(), static_cast<int>(geteuid()), err, strerror(err));
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  Credential* cred = the_job->credential();
  string detail;
  // The verify calls return 0 for success. Any other code is kept in rc so that errorMsg can add
  // the reason to the message.
  if (int rc = cred->verifyUid()) {
    m = string::format("%s: Uid cannot be verified on %s.\n", comp_name, local_host_name().c_str());
    m += Credential::errorMsg(rc, comp_name, detail);
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  if (int rc = cred->verifyGid()) {
    m = string::format("%s: Gid cannot be verified on %s.\n", comp_name, local_host_name().c_str());
    m += Credential::errorMsg(rc, comp_name, detail);
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  // The groups came with the job; they must be the owner's here before
  // any program runs as the owner.
  string why;
  if (int rc = cred->verifyGroups(why)) {
    m = string::format("%s: The groups of the job cannot be verified on %s: %s.\n", comp_name,
                       local_host_name().c_str(), why.c_str());
    m += Credential::errorMsg(rc, comp_name, detail);
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  // The reference to this machine is released on each way out below, so a new return placed before
  // the last release must release it too. The pointer may be null, hence the tests.
  Machine* schedd = Machine::get_machine(the_job->scheddHost().c_str());
  auto* schedd_machine = dynamic_cast<CvMachine*>(schedd);
  // Any one of the three bits is enough: flags of 0x5 or 0x1000 cause the fetch, while 0x2 alone
  // skips it.
  if (cred->flags() & (0x1 | 0x4 | 0x1000)) {
    // cmd_status is shared by the starter's transactions, so it is reset before queueing; an old
    // failure would otherwise be read as this one's. It is examined once queueSchedd has returned
    // true.
    Starter::theStarter->cmd_status = Starter::RC_OK;
    auto* t = new GetCredentialsOutboundTransaction(this, the_step);
    if (!Starter::theStarter->queueSchedd(the_job->scheddHost(), t) ||
        Starter::theStarter->cmd_status == Starter::RC_FAIL) {
      if (schedd) schedd->rel_ref(__PRETTY_FUNCTION__);
      m = string::format("%s: Cannot get user credentials from Schedd.\n", comp_name);
      stepError(m, Status::STATE_REJECTED);
      return RC_FAIL;
    }
  }
  // Master setup is done here for a batch job whose master task is on this starter. It receives
  // the scheduling machine, so it must run before that reference is released.
  if (master_task && the_job->stepType() == Job::BATCH) {
    int rc = masterSetup(schedd_machine);
    if (rc == RC_FAIL) {
      if (schedd) schedd->rel_ref(__PRETTY_FUNCTION__);
      return RC_FAIL;
    }
  }
  if (schedd) schedd->rel_ref(__PRETTY_FUNCTION__);
  if (Starter::theStarter->childListenSocket(the_step, m) == 1) {
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  setupTaskProcessAttrs();
  if (env.initRSetEnv(the_step, status_file, m) == 1) {
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  return runUeProlog() == RC_FAIL ? RC_FAIL : RC_OK;
}

// Third stage: takes on the owner's effective uid, then checks authorization and sets the
// credentials, and at last starts the user prolog. If the prolog is skipped the road goes straight
// to prologsComplete; if it is started, uePrologExit continues.
int JobMgr::runUeProlog() {
  string m, detail;
  Credential* cred = the_job->credential();
  string user = cred->userName();
  string program = clusterSetting(CV_VarCvClusterJobUserProlog);
  if (int rc = cred->setUserEuid()) {
    m = string::format("%s: Unable to set uid for user on %s.\n", comp_name, local_host_name().c_str());
    m += Credential::errorMsg(rc, comp_name, detail);
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  string why;
  if (int rc = cred->authorized(why)) {
    m = string::format("%s: 2512-938 User credentials are not authorized.\n", comp_name);
    m += Credential::errorMsg(rc, comp_name, detail);
    if (!why.empty()) m += why;
    // The error mark and the message are put on the status side before stepError, so they are in
    // place when the step is ended.
    status_mgr->credential_error = 1;
    if (Status* st = status_mgr->statusRec()) st->setMessage(m, Status::MSG_ERROR);
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  // Unlike a refused authorization above, a failure here does not end the step: it is marked, put
  // on the status record and logged, and the road goes on. On success the same variable takes the
  // credential's mail text, which is logged too.
  if (int rc = cred->setCredentials()) {
    if (rc == Credential::SET_DCECREDS_FAILED)
      m = string::format("%s: DCE credentials were not set.\n", comp_name);
    else
      m = string::format("%s: Cannot set user credentials.\n", comp_name);
    m += Credential::errorMsg(rc, comp_name, detail);
    status_mgr->credential_error = 1;
    if (Status* st = status_mgr->statusRec()) st->setMessage(m, Status::MSG_ERROR);
  } else {
    cred->mailMsg(comp_name, m);
  }
  if (!m.empty()) dprintfx(D_ALWAYS, "%s", m.c_str());
  // Without this flag on the step, a configured program is not run either, and the status manager
  // is not told that the user prolog began.
  if (!(the_step->flags() & Step::FLAG_JOB_USER_EXITS_OK)) {
    dprintfx(D_ALWAYS, "%s User environment prolog not run as not configured on schedd\n", Starter::step_id);
    return prologsComplete() == RC_FAIL ? RC_FAIL : RC_OK;
  }
  status_mgr->uePrologProcessingStarted();
  if (program.empty()) {
    dprintfx(D_ALWAYS, "%s User environment prolog not run, no program was specified.\n", Starter::step_id);
    return prologsComplete() == RC_FAIL ? RC_FAIL : RC_OK;
  }
  // Kept in a member because the object outlives this call. The failure paths below leave it
  // alone, as the destructor frees it.
  ue_prolog = new PrologProcess(this, &env, status_file);
  FileDesc* null_in = FileDesc::open("/dev/null", O_RDONLY);
  if (!null_in) {
    int err = errno;
    m = string::format("%s: Cannot open file %s in mode %o. errno=%d [%s]\n", comp_name, "/dev/null", 0, err,
                       strerror(err));
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  if (ue_prolog->initPipe() < 0) {
    int err = errno;
    delete null_in;
    m = string::format("%s: Cannot create pipe for %s. errno=%d [%s]\n", comp_name, "user environment prolog", err,
                       strerror(err));
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  // The program reads from /dev/null, and its standard output and error share one write end, so
  // the pipe carries both in the order they are written.
  FileDesc* fds[3] = {null_in, ue_prolog->processPipe(1), ue_prolog->processPipe(1)};
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  char** envp = env.getTaskEnv();
  dprintfx(D_TRANSACTION, "%s Using setpenv to start user environment prolog, \"%s\", for user %s.\n",
           Starter::step_id, program.c_str(), user.c_str());
  if (ue_prolog->setpenv(nullptr, 3, fds, const_cast<char*>(user.c_str()), CV_SETPENV_PROCESS, envp, argv, false) != 0) {
    // Here too errno is taken before the descriptor and the environment are freed.
    int err = errno;
    delete null_in;
    Environment::freeEnv(envp);
    m = string::format("%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name, "user environment prolog",
                       err, strerror(err));
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  UiList<StarterProcess>::cursor_t c = nullptr;
  process_list.insert_first(ue_prolog, c);
  // The child has its own copy of the write end by now. The starter must close this one, or the
  // reader of the pipe would never see end of file.
  ue_prolog->closePipe(1);
  dprintfx(D_ALWAYS, "%s User environment prolog program, %s, started (pid=%d process count=%d).\n",
           Starter::step_id, program.c_str(), ue_prolog->getPid(), process_list.size());
  Environment::freeEnv(envp);
  delete null_in;
  return RC_OK;
}

// The process removed here is the ue_prolog object itself, which the destructor deletes, so there
// is no delete as in prologExit. When the status manager refuses to go on, the step goes to
// cleanupJob, not to runEpilog.
int JobMgr::uePrologExit() {
  exit_timer.cancel();
  StarterProcess* p = process_list.delete_first();
  dprintfx(D_TRANSACTION, "%s User environment prolog process (%d) exited, process_count=%d.\n", Starter::step_id,
           p ? p->getPid() : -1, process_list.size());
  if (status_mgr->uePrologComplete(p, &env)) return prologsComplete() == RC_FAIL ? RC_FAIL : RC_OK;
  cleanupJob();
  return RC_OK;
}

// Runs the helper cvcheckpriv on the step's initial directory and its three stdio files, collects
// what it writes to standard error, and leaves the verdict to checkPrivExit. A restart from a
// checkpoint skips the check and goes directly to setupComplete.
int JobMgr::runCheckPriv() {
  string m;
  StepVars& vars = the_step->getStepVars();
  if (vars.flags() & STEPVARS_FLAG_RESTART_FROM_CKPT) return setupComplete();
  string starter = clusterSetting(CV_VarCvClusterStarterExecutable);
  // The helper is looked for beside the configured starter. For "/a/bin/starter" the last slash is
  // at index 6, so dir_len is 6 and the path becomes "/a/bin/cvcheckpriv". A setting without a
  // slash, the empty one included, is rejected.
  const char* slash = strrchr(starter.c_str(), '/');
  size_t dir_len = slash ? static_cast<size_t>(slash - starter.c_str()) : 0;
  if (!slash || dir_len > 10240) {
    m = string::format("%s: Unable to validate privileges for stdio.\n", comp_name);
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  string path = string(starter.c_str(), static_cast<int>(dir_len)) + "/cvcheckpriv";
  auto* p = new StarterProcess(StarterProcess::CHECK_PRIV, this);
  char* argv[] = {const_cast<char*>("cvcheckpriv"), const_cast<char*>(vars.initial_dir.c_str()),
                  const_cast<char*>(vars.input_file.c_str()), const_cast<char*>(vars.output_file.c_str()),
                  const_cast<char*>(vars.error_file.c_str()), nullptr};
  dprintfx(D_TRANSACTION, "%s Using execv to start cvcheckpriv program, \"%s\".\n", Starter::step_id, path.c_str());
  FileDesc* err_pipe[2] = {nullptr, nullptr};
  FileDesc* null_in = FileDesc::open("/dev/null", O_RDONLY);
  FileDesc* null_out = FileDesc::open("/dev/null", O_WRONLY);
  int pid = -1;
  // If either open or the pipe fails, pid keeps its -1 and the case joins the failed fork below,
  // with errno from the failing call.
  if (null_in && null_out && FileDesc::pipe(err_pipe) == 0) {
    FileDesc* fds[3] = {null_in, null_out, err_pipe[1]};
    pid = p->spawnv(nullptr, 3, fds, path.c_str(), argv);
  }
  int err = errno;
  delete null_in;
  delete null_out;
  // The starter's copy of the write end must go before the read loop, which would otherwise wait
  // for ever. Deleting a null pointer has no effect, so these lines also serve when an open
  // failed.
  delete err_pipe[1];
  if (pid <= 0) {
    delete err_pipe[0];
    delete p;
    m = string::format("%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name, "check privilege program", err,
                       strerror(err));
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  UiList<StarterProcess>::cursor_t c = nullptr;
  process_list.insert_first(p, c);
  message_buffer = string();
  // One byte more than is read at a time: a full read of 132 bytes fills indexes 0 to 131 and the
  // terminator goes to buf[132].
  char buf[133];
  ssize_t n;
  // This blocks until the helper has closed its standard error or a read fails. The text gathered
  // goes into the message that checkPrivExit builds for exit codes 253 to 255.
  while ((n = err_pipe[0]->read(buf, 132)) > 0) {
    buf[n] = '\0';
    message_buffer += buf;
  }
  delete err_pipe[0];
  return RC_OK;
}

// Turns the helper's exit into a decision: code 0 alone leads on to setupComplete, and each other
// outcome ends in stepError or, if the step is already terminated, in cleanupJob. The process
// object is freed before the road goes on.
int JobMgr::checkPrivExit() {
  string m, supp;
  Status* st = status_mgr->statusRec();
  exit_timer.cancel();
  StarterProcess* p = process_list.delete_first();
  // Without a process the status is -1, whose low seven bits are 127. The case thus counts as an
  // exit by signal and the step is rejected, not passed.
  int ws = p ? p->exitStatus() : -1;
  // Splits a wait status by hand. 0x008b gives signal 11 with a core dump; 0xff00 gives no signal
  // and code 255, which is logged as -1 because codes above 128 are shown as negative numbers.
  int sig = ws & 0x7f, core = (ws & 0x80) ? 1 : 0, code = (ws >> 8) & 0xff;
  dprintfx(D_TRANSACTION, "%s cvcheckpriv program process (%d) exited, process_count=%d.\n", Starter::step_id,
           p ? p->getPid() : -1, process_list.size());
  dprintfx(D_ALWAYS, "%s cvcheckpriv program exited, termsig = %d, coredump = %d, retcode = %d\n", Starter::step_id,
           sig, core, code > 128 ? code - 256 : code);
  bool go_on = false;
  // The step may have been ended while the helper ran. Then there is nothing to reject, and what
  // remains is the clean-up.
  if (st && st->isTerminated()) {
    cleanupJob();
  } else if (sig) {
    dprintfx(D_ALWAYS, "%s The cvcheckpriv program exited with signal %d.\n", Starter::step_id, sig);
    m = string::format("%s: Unable to validate privileges for stdio.\n", comp_name);
    stepError(m, Status::STATE_REJECTED);
  } else {
    the_job->credential()->getSupplimentalMsg(comp_name, supp);
    switch (code) {
      case 0: go_on = true; break;
      case 1: m = string::format("%s: Cannot set user credentials.\n", comp_name); break;
      case 2: m = string::format("%s: Unable to validate privileges for stdio.\n", comp_name); break;
      // These are the exit values -1, -2 and -3 as one unsigned byte, for stdin, stdout and stderr
      // in that order. The helper's own words are added to say why the file could not be opened.
      case 255:
      case 254:
      case 253:
        m = string::format("%s: Cannot open %s file. %s\n", comp_name,
                           code == 255 ? "stdin" : code == 254 ? "stdout" : "stderr", message_buffer.c_str());
        m += supp;
        break;
      default:
        m = string::format("%s: Unable to validate privileges for stdio.\n", comp_name);
        m += supp;
    }
    if (!go_on) stepError(m, Status::STATE_REJECTED);
  }
  delete p;
  if (go_on) return setupComplete();
  return RC_FAIL;
}

// End of the setup. An interactive job needs its socket open before the status manager reports the
// setup complete, and then it waits for requests; other job types go on to the master task at
// once.
int JobMgr::setupComplete() {
  string m;
  if (the_job->stepType() == Job::INTERACTIVE && Starter::theStarter->enableBaseUnixSocket(m) == 1) {
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  status_mgr->setupComplete();
  if (the_job->stepType() == Job::INTERACTIVE) return RC_OK;
  return runMaster();
}

// The common end of a failed step: the status manager records the message and the state first,
// then the processes of the step are ended with signal 15 (SIGTERM). Callers return right after
// it.
void JobMgr::stepError(string& message, Status::state_code state) {
  step_error = true;
  dprintfx(D_TRANSACTION, "%s Jop step is being terminated (process count = %d).\n", Starter::step_id,
           process_list.size());
  // A step whose tasks have begun is vacated, not rejected: with tasks_started at 1 the state
  // stays rejected, with 2 it becomes vacated. Other states pass unchanged.
  if (state == Status::STATE_REJECTED && status_mgr->tasks_started >= 2) state = Status::STATE_VACATED;
  status_mgr->stepTerminated(message, state);
  terminateStep(15);
}

// Child side of a start-up failure: sends the message over the local socket at path and ends the
// process, so it does not return. childStartupFailure is the receiving half in the starter.
void JobMgr::startupFailure(string& message, const char* path) {
  auto* q = new MachineQueue(path, SockStream);
  Starter::theStarter->cmd_status = Starter::RC_OK;
  auto* t = new StartupFailureOutboundTransaction(message, this);
  // This reference keeps the transaction alive through the drain, whatever the queue releases; it
  // is dropped afterwards.
  t->get_ref(__PRETTY_FUNCTION__);
  if (q->enQueue(t)) q->drainQueue(30000);
  t->rel_ref(__PRETTY_FUNCTION__);
  // The name and the count are read before the release, since the queue may be gone after it. One
  // is subtracted so that the log shows the count as the release leaves it.
  string what = q->identify();
  int n = q->display_ref() - 1;
  q->rel_ref();
  dprintfx(D_REFCOUNT, "%s: Machine Queue %s reference count decremented to %d\n", __PRETTY_FUNCTION__,
           what.c_str(), n);
  // _exit, not exit: the exit handlers and stdio buffers copied from the starter at the fork must
  // not run or be flushed a second time.
  _exit(255);
}

// Matches the reporting pid against the processes of this step; a pid not on the list is logged
// and has no other effect. The status manager then chooses the state, and a state other than
// rejected or removed leaves the step running.
void JobMgr::childStartupFailure(int pid, string& message) {
  StarterProcess* found = nullptr;
  UiList<StarterProcess>::cursor_t c = nullptr;
  for (StarterProcess* p = process_list.next(c); p; p = process_list.next(c))
    if (p->getPid() == pid) {
      found = p;
      break;
    }
  if (!found) {
    dprintfx(D_ALWAYS, "%s Start-up failure report from process %d, which is not a child of this step: %s",
             Starter::step_id, pid, message.c_str());
    return;
  }
  // Set before the status manager is asked, which is handed this same process.
  found->startup_failed = true;
  int state = status_mgr->processStartupFailed(found, message);
  if (state == Status::STATE_REJECTED)
    stepError(message, Status::STATE_REJECTED);
  else if (state == Status::STATE_REMOVED)
    stepError(message, Status::STATE_REMOVED);
}

namespace {
// The child of a privileged program: the product account's identity, its
// own process group, its home directory and /dev/null as 0, 1 and 2.
void init_privileged_child() {
  // Every id becomes the product account's, the real one too: a program
  // (a shell among them) may set its effective uid back to the real one.
  Starter* st = Starter::theStarter;
  uid_t uid = st->productUid();
  gid_t gid = st->productGid();
  const passwd* account = getpwuid(uid);
  // The order is fixed: root's effective uid is needed to set the groups, and the uid comes last
  // because after it the groups could no longer be changed. The first failure ends the child, so
  // the program does not start under the wrong identity.
  if (st->setCorvaUid() != 0 || seteuid(0) != 0 ||
      initgroups(account ? account->pw_name : "", gid) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(uid, uid, uid) != 0 || getuid() != uid || geteuid() != uid)
    _exit(255);
  // With a group of its own, the program and its children can be signalled together without
  // reaching the starter.
  setpgid(0, getpid());
  if (const passwd* pw = getpwuid(geteuid())) {
    if (chdir(pw->pw_dir) != 0) {
      // The program starts where the starter was.
    }
  }
  // open returns the lowest free descriptor, so with 0 to 255 closed the three calls yield 0, 1
  // and 2 in turn. Nothing may be opened between them.
  for (int fd = 0; fd < 256; ++fd) close(fd);
  open("/dev/null", O_RDONLY);
  open("/dev/null", O_WRONLY);
  open("/dev/null", O_WRONLY);
}

// The child of a user program: own process group and the user's identity.
void init_user_child(JobMgr* m, const char* fn) {
  // The group ids and the supplementary groups are set before the remaining process credentials.
  // The descriptors are left alone, since runUeProlog has chosen them for the child.
  setpgid(0, getpid());
  Credential* cred = m->job()->credential();
  if (cred->setUserRgidEgid() != 0) {
    dprintfx(D_ALWAYS, "%s: setUserRgidEgid failed - exiting\n", fn);
    Starter::theStarter->exit(1);
  }
  if (cred->setGroups() != 0) Starter::theStarter->exit(1);
  if (cred->setProcessCredentials(256) != 0) Starter::theStarter->exit(1);
}
}  // namespace

// runProlog passes no descriptors to the spawn, so the /dev/null set made in the child is what the
// program gets.
void JobMgr::initProlog() { init_privileged_child(); }
void JobMgr::initEpilog() { init_privileged_child(); }
void JobMgr::initUeProlog() { init_user_child(this, __PRETTY_FUNCTION__); }
void JobMgr::initUeEpilog() { init_user_child(this, __PRETTY_FUNCTION__); }

// The exit codes belong to the table in checkPrivExit: 1 for a failed identity becomes "Cannot set
// user credentials", 2 for a refused umask becomes "Unable to validate privileges for stdio".
// Change them together.
void JobMgr::initCheckPriv() {
  // Unlike the other children its identity calls are checked: the check is
  // worthless unless it runs as the user.
  Credential* cred = the_job->credential();
  // The child starts with the starter's effective uid (the owner's, on the
  // road); the switch of every id goes through root.
  if (geteuid() != 0 && seteuid(0) != 0) _exit(1);
  // Groups first, while the process is still root, and the user ids last. The results are then
  // compared with the expected uid, so a call that reports success without effect is caught as
  // well.
  if (cred->setUserRgidEgid() != 0 || cred->setGroups() != 0 || cred->setUserRuidEuid() != 0 ||
      getuid() != cred->uid() || geteuid() != cred->uid()) {
    dprintfx(D_ALWAYS, "%s: Cannot set user credentials\n", comp_name);
    _exit(1);
  }
  if (!setUmask()) {
    dprintfx(D_ALWAYS, "%s", umaskRefusal().c_str());
    _exit(2);
  }
}

// The daemon needs root as its real and effective uid, because it later takes on the identity of
// the users who log in. Closing the inherited descriptors keeps the starter's sockets out of it.
void JobMgr::initSSHD() {
  if (setreuid(0, 0) < 0) _exit(255);
  setpgid(0, getpid());
  for (int fd = 0; fd < 256; ++fd) close(fd);
  open("/dev/null", O_RDONLY);
  open("/dev/null", O_WRONLY);
  open("/dev/null", O_WRONLY);
}

// Builds the opening lines of the start-up mail in a new mailer and returns it unsent. A
// notify_user setting is used as written, with an empty host; without it the mail goes to the
// owner at the submitting host.
Mailer* JobMgr::startupMailHeader() {
  auto* mail = new LocalMailer;
  Credential* cred = the_job->credential();
  string recipient = cred ? cred->userName() : string();
  const string& notify = the_step->getStepVars().notify_user;
  if (!notify.empty())
    mail->initialize(notify, string(), the_job->name());
  else
    mail->initialize(recipient, the_job->submitHost(), the_job->name());
  mail->append_line("%s\n", string::format("\nCorvane Job Step: %s", the_step->name().c_str()).c_str());
  mail->append_line("%s\n", string::format("Your job step, \"%s\" has started.\n", the_step->id().c_str()).c_str());
  string text;
  if (cred && !cred->mailMsg(comp_name, text).empty()) mail->append_line("%s\n", text.c_str());
  mail->append_line("%s\n", "Starter Information:");
  time_t when = the_job->queueDate();
  // ctime_r ends its text with a newline, which is why the format below has none. If it fails, the
  // stamp stays empty.
  char stamp[64] = "";
  ctime_r(&when, stamp);
  mail->append_line("%18s %s", "Submitted:", stamp);
  return mail;
}

// Fills host_list so that the index is the task instance id and the entry its machine name. Ids
// without an instance keep an empty string, and without a first step the list ends up empty.
int JobMgr::buildHostList(string&) {
  dprintfx(D_COMMAND_TRACE, "JobMgr::buildHostList: Enter\n");
  Job::cursor_t jc = nullptr;
  Step* s = full_job ? full_job->getFirstJobStep(jc) : nullptr;
  host_list.clear();
  if (s) {
    int n = s->taskInstanceCount();
    // Sized for the usual ids: three instances numbered -1, 0 and 1 need two entries, n - 1. With
    // none or one instance there is one entry. Higher ids make the list grow in the loop below.
    for (int i = 0; i < (n < 2 ? 1 : n - 1); ++i) host_list.insert(string());
    for_each_task_instance(s, [&](Node*, Task*, TaskInstance* inst) {
      int id = inst->id();
      // An instance with a negative id has no place in the list, unless it is the single one,
      // which then takes index 0. Returning false lets the walk go on.
      if (id < 0 && n != 1) return false;
      if (id < 0) id = 0;
      while (host_list.size() <= id) host_list.insert(string());
      host_list[id] = inst->machineName();
      return false;
    });
  }
  dprintfx(D_COMMAND_TRACE, "JobMgr::buildHostList: Exiting\n");
  return RC_OK;
}

namespace {
// Whether the instance is placed on this machine. The execution daemon hands
// its starter each node of the step that has this machine among its
// machines, with all of the node's instances: those of the node's other
// machines are not this starter's to start.
bool placed_here(TaskInstance* ti) {
  return Machine::nameCompare(ti->machineName().c_str(), local_host_name().c_str()) == 0;
}

// Runs fn with the effective uid raised to root, the identity the ssh
// daemon has, and puts the effective uid back; false, with errno set and fn
// not run, when it cannot be raised. The uid is the whole process's: the
// caller holds the starter's lock.
template <class Fn>
bool with_root_euid(Fn fn) {
  // Remembered so that the uid goes back to what it was, not to a fixed account. If it is root
  // already, neither switch is made.
  uid_t before = geteuid();
  if (before != 0 && seteuid(0) != 0) return false;
  fn();
  // Restoring the uid may change errno, so the value left by fn is put back for the caller.
  int err = errno;
  if (before != 0 && seteuid(before) != 0)
    dprintfx(D_ALWAYS, "%s Cannot set the effective uid back to %d, errno=%d [%s]\n", Starter::step_id,
             static_cast<int>(before), errno, strerror(errno));
  errno = err;
  return true;
}

// Removes path as root (the pid files are in root's directory); 0 or the
// errno.
int unlink_as_root(const char* path) {
  int err = 0;
  // errno is taken inside the call, right after unlink. If root's uid could not be had, unlink did
  // not run and errno tells why.
  if (!with_root_euid([&] { err = unlink(path) == 0 ? 0 : errno; })) return errno;
  return err;
}
}  // namespace

// Finds the instance with this id among those placed on this machine, or returns null. The walk
// stops once the callback returns true, so the first match wins.
TaskInstance* JobMgr::findTaskInstance(int task_id) {
  TaskInstance* found = nullptr;
  for_each_task_instance(the_step, [&](Node*, Task*, TaskInstance* ti) {
    if (ti->id() == task_id && placed_here(ti)) found = ti;
    return found != nullptr;
  });
  return found;
}

// As above, but by state: runSSHD uses it to pick the next ready task.
TaskInstance* JobMgr::findTaskInstance(TaskInstance::state_code state) {
  TaskInstance* found = nullptr;
  for_each_task_instance(the_step, [&](Node*, Task*, TaskInstance* ti) {
    if (ti->state() == state && placed_here(ti)) found = ti;
    return found != nullptr;
  });
  return found;
}

int JobMgr::runSlaveTask(int fd, int) {
  // Only the parallel managers start tasks on request; the connection is
  // closed.
  if (fd >= 0) close(fd);
  return RC_FAIL;
}

// Starts an ssh daemon for one ready task and answers the port, or a negative code: -9 for a
// terminated step, -7 for no ready task, -8 for no port or no daemon. The tests below also assign
// ti and answer, so the ports are probed once a ready task has been found.
int JobMgr::runSSHD(int fd) {
  PassedConnection conn(fd);
  int answer = 0;
  TaskInstance* ti = nullptr;
  Status* st = status_mgr->statusRec();
  if (st && st->isTerminated()) {
    dprintfx(D_ALWAYS, "%s Request to start task failed, step is already terminated.\n", Starter::step_id);
    answer = -9;
  } else if (!(ti = findTaskInstance(TaskInstance::STATE_READY))) {
    dprintfx(D_ALWAYS, "%s Request to start task failed, no tasks are in ready state.\n", Starter::step_id);
    answer = -7;
  } else if ((answer = findSSHDportToUse()) < 0) {
    dprintfx(D_ALWAYS, "%s: No port was available to use for the sshd process.\n", __PRETTY_FUNCTION__);
    answer = -8;
  }
  if (answer < 0) {
    conn.answer(answer);
    return answer;
  }
  int port = answer;
  SshdCommand command(sshd_program, port, the_step->id());
  if (!command.valid()) {
    // Refused at intake already; the daemon's option would carry the id.
    dprintfx(D_ALWAYS, "%s The step id cannot name the pid file of the sshd process.\n", Starter::step_id);
    conn.answer(-8);
    return -8;
  }
  // An old file of that name (a daemon of an earlier starter) would end the
  // wait below at once, with no daemon behind the port. As root, unlink
  // removes a link there, never what it points at. The name is the step's,
  // not the instance's: a second daemon of the step on this node (or on a
  // host sharing the directory) removes the file of a first one that still
  // runs. Nothing reads the file after the wait below, so no answer
  // changes; the removal must stay, or that wait would end at once.
  int err = unlink_as_root(command.pidFile().c_str());
  if (err != 0 && err != ENOENT)
    dprintfx(D_ALWAYS, "%s Cannot remove the old sshd pid file %s. errno=%d [%s]\n", Starter::step_id,
             command.pidFile().c_str(), err, strerror(err));
  auto* tp = new TaskProcess(StarterProcess::SSHD, this, ti);
  tp->task_cmd = command.text();
  tp->_crid = -1;
  if (tp->setpenv(nullptr, -1, nullptr, const_cast<char*>("root"), CV_SETPENV_TASK, command.envp(), command.argv(),
                  false) != 0) {
    err = errno;
    delete tp;
    string m = dprintfToBuf(D_CATALOG, 20, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name,
                            "parallel task", err, strerror(err));
    stepError(m, Status::STATE_REJECTED);
    return -1;
  }
  UiList<StarterProcess>::cursor_t c = nullptr;
  // The process is listed and tied to its instance before the status manager is told that the task
  // started.
  process_list.insert_first(tp, c);
  ti->process(tp);
  dprintfx(D_ALWAYS, "%s sshd process started, command = %s (pid=%d process count=%d).\n", Starter::step_id,
           command.text().c_str(), tp->getPid(), process_list.size());
  status_mgr->mpichTaskStarted(ti);
  // Failure is assumed; a pid file found within the allowed attempts replaces it with the port.
  answer = -8;
  // The pid file is the sign that the daemon is up, so the requester does not learn the port
  // before it can connect. While the file is missing, each attempt is followed by a pause.
  for (int attempt = 0; attempt < sshd_pid_file_attempts; ++attempt) {
    struct stat sb;
    if (stat(command.pidFile().c_str(), &sb) == 0) {
      answer = port;
      break;
    }
    if (errno == ENOENT) {
      dprintfx(D_FULLDEBUG | D_CATALOG, 1, 27, "%1$s: 2512-034 File %2$s not found.\n", comp_name,
               command.pidFile().c_str());
      usleep(sshd_pid_file_pause_us);
    }
  }
  conn.answer(answer);
  return answer;
}

// Returns the first configured port that is not in use, in the order of the setting, or -8 when
// there is none or no cluster configuration. With ports 22 and 2222 and 22 held, the result is
// 2222.
int JobMgr::findSSHDportToUse() {
  if (!CvConfig::this_cluster) return -8;
  Vector<int> ports = CvConfig::this_cluster->get_ints(CV_VarCvClusterSshdPorts);
  int found = -8;
  // The loop ends as soon as found is no longer negative. If root's uid cannot be had, this did
  // not run, and the direct call below probes with the uid at hand.
  auto first_free = [&] {
    for (int i = 0; i < ports.size() && found < 0; ++i)
      if (!port_in_use(ports[i])) found = ports[i];
  };
  // As root, as the daemon binds: the product account may not bind a port
  // below 1024, and the probe would learn nothing of a held one.
  if (!with_root_euid(first_free)) first_free();
  return found;
}
