// The end of the job manager's road: the terminating orders, the signals
// to the step's children, the children's exits, the epilogs and the step's
// end (the final status and the starter's exit).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "api/common/cvsetpenv.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/TaskInstance.h"
#include "spool/StatusFile.h"
#include "JobMgr.h"
#include "KparCleanup.h"
#include "Starter.h"
#include "StatusMgr.h"
#include "TaskProcess.h"
#include "UserTasksTerminatedOutboundTransaction.h"
#include "util/Debug.h"

namespace {
// 120000 ms is two minutes between a terminating signal and killStep.
constexpr int kExitWaitMs = 120000;

// Whether the step has ended; logs the order's line for an ignored order.
bool already_terminated(JobMgr* m, const char* word) {
  // A missing status record counts as a step that has not ended, so the order goes ahead.
  Status* st = m->statusMgr()->statusRec();
  if (!st || !st->isTerminated()) return false;
  dprintfx(D_TRANSACTION, "%s %s order is being ignored, step is already in a terminated state (%s).\n",
           Starter::step_id, word, st->stateName());
  return true;
}

// The terminating orders: ignored for a step that has ended, else the
// message and state recorded and the step terminated with signal.
void terminating_order(JobMgr* m, const char* word, int number, const char* text, Status::state_code state,
                       int signal, const char* extra = nullptr) {
  // This check lets the first terminating order win: a later one changes neither the recorded
  // state nor the signal already sent.
  if (already_terminated(m, word)) return;
  // The format in text must hold a second %s exactly when extra is given, as in rejectOrder, which
  // passes the reason there.
  string message = extra ? dprintfToBuf(D_CATALOG, 20, number, text, m->comp_name, extra)
                         : dprintfToBuf(D_CATALOG, 20, number, text, m->comp_name);
  // The state has to be recorded before terminateStep, which with no child left can run through
  // both epilogs to stepComplete and send the final status within this call.
  m->statusMgr()->stepTerminated(message, state);
  m->terminateStep(signal);
}

// These types are left to terminateTasks; terminateProcesses signals the others itself. A new
// task-like type missing here would be signalled as if it were a prolog or an epilog.
bool is_task_type(StarterProcess* p) {
  return p->type() == StarterProcess::MASTER_TASK || p->type() == StarterProcess::TASK ||
         p->type() == StarterProcess::SSHD;
}
}  // namespace

void JobMgr::rejectOrder(string& reject_msg) {
  terminating_order(this, "Reject", 3, "%s: Received reject order, step will be terminated. %s\n",
                    Status::STATE_REJECTED, 15, reject_msg.c_str());
}

// Kill sends signal 3 (SIGQUIT) where the other orders send 15 (SIGTERM), and ends in the same
// state as a remove order.
void JobMgr::killOrder() {
  terminating_order(this, "Kill", 5, "%s: Received kill order, step will be terminated.\n",
                    Status::STATE_REMOVED, 3);
}

void JobMgr::removeOrder() {
  terminating_order(this, "Remove", 2, "%s: Received remove order, step will be terminated.\n",
                    Status::STATE_REMOVED, 15);
}

void JobMgr::vacateOrder() {
  terminating_order(this, "Vacate", 1, "%s: Received vacate order, step will be terminated.\n",
                    Status::STATE_VACATED, 15);
}

void JobMgr::flushOrder() {
  terminating_order(this, "Flush", 4, "%s: Received flush order, step will be terminated.\n",
                    Status::STATE_VACATED, 15);
}

void JobMgr::completeOrder() {
  dprintfx(D_ALWAYS, "%s Received complete job order.\n", Starter::step_id);
  if (already_terminated(this, "Complete")) return;
  // Unlike the other terminating orders this one records no message, only the state.
  status_mgr->stepTerminated(Status::STATE_COMPLETED);
  terminateStep(15);
}

// Differs from rejectOrder in that the caller picks the final state and msg is recorded as it
// stands, without the catalog text around it.
void JobMgr::rejectjobStep(string& msg, Status::state_code state) {
  dprintfx(D_TRANSACTION, "In JobMgr::rejectjobStep\n");
  Status* st = status_mgr->statusRec();
  if (st && st->isTerminated()) {
    dprintfx(D_TRANSACTION,
             "JobMgr::rejectjobStep: %s Reject order is being ignored, step is already in a terminated state "
             "(%s).\n",
             Starter::step_id, st->stateName());
  } else {
    dprintfx(D_TRANSACTION, "JobMgr::rejectjobStep: %s Jop step is being rejected (process count = %d).\n",
             Starter::step_id, process_list.size());
    status_mgr->stepTerminated(msg, state);
    terminateStep(15);
  }
  dprintfx(D_TRANSACTION, "Leaving JobMgr::rejectjobStep\n");
}

void JobMgr::suspendOrder() {
  dprintfx(D_ALWAYS, "%s Received suspend order.\n", Starter::step_id);
  if (already_terminated(this, "Suspend")) return;
  Status* st = status_mgr->statusRec();
  if (process_list.size() < 1) {
    dprintfx(D_TRANSACTION, "%s Suspending step with no active processes, state is %s.\n", Starter::step_id,
             st ? st->stateName() : "?");
  } else {
    dprintfx(D_TRANSACTION, "%s Suspending step with active process count = %d.\n", Starter::step_id,
             process_list.size());
    // 19 is SIGSTOP and 18, sent by resumeOrder, is SIGCONT in the Linux numbering of x86 and ARM.
    // Both go to the tasks as well as the other children.
    signalStep(19);
  }
  // Recorded even when no child was there to stop, so the status shows the suspension either way.
  status_mgr->stepSuspended();
}

void JobMgr::resumeOrder() {
  dprintfx(D_ALWAYS, "%s Received resume order.\n", Starter::step_id);
  if (already_terminated(this, "Resume")) return;
  Status* st = status_mgr->statusRec();
  if (process_list.size() < 1) {
    dprintfx(D_TRANSACTION, "%s Resuming step with no active processes, state is %s.\n", Starter::step_id,
             st ? st->stateName() : "?");
  } else {
    dprintfx(D_TRANSACTION, "%s Resuming step with active process count = %d.\n", Starter::step_id,
             process_list.size());
    signalStep(18);
  }
  status_mgr->stepResumed();
}

// The fork between waiting and ending: with children alive it only signals them, and their exit
// handlers carry the step on later; with none, no exit will come, so the end of the step is
// started here and signal goes unused.
void JobMgr::terminateStep(int signal) {
  if (process_list.size() > 0) {
    dprintfx(D_TRANSACTION, "%s Terminating step with active process count = %d.\n", Starter::step_id,
             process_list.size());
    terminateProcesses(signal);
    return;
  }
  Status* st = status_mgr->statusRec();
  dprintfx(D_TRANSACTION, "%s Terminating step with no active processes, state is %s.\n", Starter::step_id,
           st ? st->stateName() : "?");
  cleanupJob();
}

void JobMgr::terminateProcesses(int signal) {
  // In a step with this flag the children that are not tasks get no signal and do not arm the
  // timer; tasks are still signalled below.
  bool halcyon = (the_step->getStepVars().flags() & STEPVARS_FLAG_HALCYON_JOB) != 0;
  int tasks = 0;
  UiList<StarterProcess>::cursor_t c = nullptr;
  for (StarterProcess* p = process_list.next(c); p; p = process_list.next(c)) {
    // Such a child never reached its program and ends by itself after reporting, so there is
    // nothing to signal or wait for.
    if (p->startup_failed) continue;
    if (is_task_type(p)) {
      ++tasks;
      continue;
    }
    // A checkpoint in progress cannot be stopped half-way.
    if (halcyon) {
      dprintfx(D_TRANSACTION,
               "%s Avoided sending signal %d to the process because checkpoint cannot be stopped.\n",
               Starter::step_id, signal);
      continue;
    }
    dprintfx(D_ALWAYS, "%s Sending signal %d to the %s process (%d).\n", Starter::step_id, signal,
             p->name().c_str(), p->getPid());
    p->signalProcessGroup(signal);
    // If a child outlasts the wait, killStep comes back here with signal 9, which arms the timer
    // again; the handler of the last task's exit cancels it.
    exit_timer.enable(kExitWaitMs, &exit_timer_event);
  }
  // Tasks are only counted in the loop and handed over in one call, because terminateTasks is
  // virtual and walks the list itself.
  if (tasks) {
    terminateTasks(signal);
    exit_timer.enable(kExitWaitMs, &exit_timer_event);
  }
}

void JobMgr::signalStep(int signal) {
  UiList<StarterProcess>::cursor_t c = nullptr;
  for (StarterProcess* p = process_list.next(c); p; p = process_list.next(c)) {
    if (p->startup_failed) continue;
    // Only a TASK entry is cast to TaskProcess, for the task id in the log; the signal that
    // follows is the same for every type.
    if (p->type() == StarterProcess::TASK) {
      auto* tp = static_cast<TaskProcess*>(p);
      dprintfx(D_ALWAYS, "%s Sending signal %d to task %d process (%d).\n", Starter::step_id, signal,
               tp->task_inst ? tp->task_inst->id() : -1, p->getPid());
    } else {
      dprintfx(D_ALWAYS, "%s Sending signal %d to the %s process (%d).\n", Starter::step_id, signal,
               p->name().c_str(), p->getPid());
    }
    p->signalProcessGroup(signal);
  }
}

void JobMgr::signalMaster(int signal) {
  UiList<StarterProcess>::cursor_t c = nullptr;
  for (StarterProcess* p = process_list.next(c); p; p = process_list.next(c)) {
    // Only TASK entries are passed over, so the ssh daemon, prologs and epilogs receive the signal
    // along with the master task.
    if (p->startup_failed || p->type() == StarterProcess::TASK) continue;
    dprintfx(D_ALWAYS, "%s Sending signal %d to the %s process (%d).\n", Starter::step_id, signal,
             p->name().c_str(), p->getPid());
    p->signalProcessGroup(signal);
  }
}

namespace {
// The step's limit of a limit type: 2/3 wall clock, 4/5 checkpoint time,
// anything else the task CPU limit.
const CvLimit& limit_of(const StepVars& vars, int limit_type) {
  // Soft and hard events of one limit share an object, for example types 2 and 3 both give the
  // wall clock limit; the caller then reads soft() and hard() from it.
  switch (limit_type) {
    case 2:
    case 3:
      return vars.wallClockLimit();
    case 4:
    case 5:
      return vars.ckptTimeLimit();
    default:
      return vars.stepCpuLimit();
  }
}
}  // namespace

void JobMgr::softLimitExceeded(int limit_type) {
  const CvLimit& limit = limit_of(the_step->getStepVars(), limit_type);
  Status* st = status_mgr->statusRec();
  if (st && st->isTerminated()) {
    dprintfx(
        D_TRANSACTION,
        "%s soft %s limit has been exceeded but is being ignored because step is already in a terminated "
        "state (%s).\n",
        Starter::step_id, limit.name().c_str(), st->stateName());
    return;
  }
  string message = dprintfToBuf(
      D_CATALOG, 20, 50, "%s: Soft %s limit exceeded. Soft limit %lld, Hard limit %lld\n", comp_name,
      limit.name().c_str(), static_cast<long long>(limit.soft()), static_cast<long long>(limit.hard()));
  // The process count goes along with the message, and the step is not marked as terminated here:
  // a soft limit leaves it running if the master task handles the signal.
  status_mgr->softLimitExceeded(message, process_list.size());
  // The soft checkpoint time limit is only recorded.
  if (limit_type == 5) return;
  // 24 is SIGXCPU. With an empty list there is nobody to warn, and terminateStep goes straight to
  // cleanupJob.
  if (process_list.size() < 1)
    terminateStep(24);
  else
    signalMaster(24);
}

void JobMgr::hardLimitExceeded(int limit_type) {
  const CvLimit& limit = limit_of(the_step->getStepVars(), limit_type);
  Status* st = status_mgr->statusRec();
  if (st && st->isTerminated()) {
    dprintfx(
        D_TRANSACTION,
        "%s hard %s limit has been exceeded but is being ignored because step is already in a terminated "
        "state (%s).\n",
        Starter::step_id, limit.name().c_str(), st->stateName());
    return;
  }
  string message = dprintfToBuf(
      D_CATALOG, 20, 49, "%s: Hard %s limit exceeded. Soft limit %lld, Hard limit %lld\n", comp_name,
      limit.name().c_str(), static_cast<long long>(limit.soft()), static_cast<long long>(limit.hard()));
  status_mgr->stepTerminated(message, Status::STATE_REMOVED);
  // The signal comes from a virtual method, 9 (SIGKILL) unless a manager overrides it.
  terminateStep(hardLimitSignal());
}

// Example: a batch step without checkpoints holds a master task, two tasks and the ssh daemon.
// Signal 15 reaches the master task and the daemon, and both tasks are passed over. In an
// interactive step, or one with checkpoints, all four get it.
void JobMgr::terminateTasks(int signal) {
  UiList<StarterProcess>::cursor_t c = nullptr;
  for (StarterProcess* p = process_list.next(c); p; p = process_list.next(c)) {
    if (p->startup_failed) continue;
    if (p->type() == StarterProcess::MASTER_TASK) {
      dprintfx(D_ALWAYS, "%s Sending signal %d to the master task process (%d).\n", Starter::step_id, signal,
               p->getPid());
      p->signalProcessGroup(signal);
    } else if (p->type() == StarterProcess::TASK || p->type() == StarterProcess::SSHD) {
      auto* tp = static_cast<TaskProcess*>(p);
      // A batch step without checkpoints leaves its tasks to its master
      // task, whose launcher ends them. The ssh daemon is the starter's own,
      // run as root: nothing else ends it, and the step cannot end before
      // it has.
      if (p->type() == StarterProcess::TASK && the_step->getStepVars().checkpoint() == StepVars::CHECKPOINT_NO &&
          the_job->stepType() != Job::INTERACTIVE)
        continue;
      dprintfx(D_ALWAYS, "%s Sending signal %d to task %d process (%d).\n", Starter::step_id, signal,
               tp->task_inst ? tp->task_inst->id() : -1, p->getPid());
      p->signalProcessGroup(signal);
    }
  }
}

void JobMgr::killStep() {
  dprintfx(D_ALWAYS, "%s Timer waiting for all processes to terminated has expired.\n", Starter::step_id);
  // Goes through terminateStep rather than signalling directly, so if the list has emptied
  // meanwhile the step is ended instead.
  terminateStep(9);
}

void JobMgr::taskExit(StarterProcess* p) {
  UiList<StarterProcess>::cursor_t c = nullptr;
  // The record leaves the list first, so that the count below covers only the children still
  // alive, and terminateStep cannot signal a pid that is gone.
  process_list.delete_elem(p, c);
  auto* tp = static_cast<TaskProcess*>(p);
  dprintfx(D_TRANSACTION, "%s Task process (%d) exited, process_count=%d, task id=%d.\n", Starter::step_id,
           p->getPid(), process_list.size(), tp->task_inst ? tp->task_inst->id() : -1);
  if (process_list.size() == 0) exit_timer.cancel();
  // The status manager reads the record, so it must be told before the delete. taskCompletes comes
  // last because it may lead to the starter's exit.
  status_mgr->taskCompleted(tp);
  delete p;
  taskCompletes();
}

void JobMgr::masterTaskExit(StarterProcess* p) {
  UiList<StarterProcess>::cursor_t c = nullptr;
  process_list.delete_elem(p, c);
  dprintfx(D_TRANSACTION, "%s Task process (%d) exited, process_count=%d.\n", Starter::step_id, p->getPid(),
           process_list.size());
  if (process_list.size() == 0) exit_timer.cancel();
  status_mgr->masterTaskCompleted(static_cast<TaskProcess*>(p));
  // Stored before taskCompletes, since the epilogs' environments are built from env on that path.
  env.setMasterExitStatus(p->exitStatus(), status_file);
  delete p;
  taskCompletes();
}

int JobMgr::taskCompletes() {
  // The base version starts the end of the step without looking at process_list; managers can
  // override it.
  cleanupJob();
  return RC_OK;
}

void JobMgr::cleanupJob() {
  auto* t = new UserTasksTerminatedOutboundTransaction(the_step->id());
  // A reference held across the enqueue keeps the transaction alive during the call; t must not be
  // used after rel_ref.
  t->get_ref(__PRETTY_FUNCTION__);
  Starter::theStarter->enqueueToStartd(t);
  t->rel_ref(__PRETTY_FUNCTION__);
  cleanupTaskProcessAttrs();
  // Last step on purpose: with no epilog to run, this call goes on to stepComplete and the
  // starter's exit.
  runUeEpilog();
}

int JobMgr::runUeEpilog() {
  Credential* cred = the_job->credential();
  string user = cred ? cred->userName() : string();
  string program = clusterSetting(CV_VarCvClusterJobUserEpilog);
  // Every way out of this method that starts no child calls runEpilog itself, as no exit will
  // arrive to do it. A failed user epilog therefore never holds up the epilog or the step's end.
  if (!status_mgr->run_ue_epilog) return runEpilog();
  if (program.empty()) {
    dprintfx(D_ALWAYS, "%s User environment epilog not run, no program was specified.\n", Starter::step_id);
    // The cast picks the overload that takes a process record; a plain nullptr would be ambiguous
    // with the one that takes a message.
    status_mgr->ueEpilogComplete(static_cast<StarterProcess*>(nullptr));
    return runEpilog();
  }
  auto* p = new StarterProcess(StarterProcess::UE_EPILOG, this);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  char** envp = env.getUeEpilogEnv();
  dprintfx(D_TRANSACTION, "%s Using setpenv to start user environment epilog, \"%s\", for user %s.\n",
           Starter::step_id, program.c_str(), user.c_str());
  // Started under the user's name through setpenv, while runEpilog spawns its program directly.
  if (p->setpenv(nullptr, -1, nullptr, const_cast<char*>(user.c_str()), CV_SETPENV_PROCESS, envp, argv, false) != 0) {
    // errno is saved at once because the delete and freeEnv may change it.
    int err = errno;
    delete p;
    Environment::freeEnv(envp);
    string m = string::format("%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name, "user environment epilog",
                              err, strerror(err));
    status_mgr->ueEpilogComplete(m);
    return runEpilog();
  }
  UiList<StarterProcess>::cursor_t c = nullptr;
  // Put at the front, where ueEpilogExit takes it with delete_first. The caller's write lock keeps
  // the exit from being handled before the record is in the list.
  process_list.insert_first(p, c);
  Environment::freeEnv(envp);
  return RC_OK;
}

int JobMgr::ueEpilogExit() {
  StarterProcess* p = process_list.delete_first();
  dprintfx(D_TRANSACTION, "%s User environment epilog process (%d) exited, process_count=%d.\n", Starter::step_id,
           p ? p->getPid() : -1, process_list.size());
  // p is null if the list was empty; the log then shows -1, and the delete does nothing.
  status_mgr->ueEpilogComplete(p);
  delete p;
  return runEpilog();
}

int JobMgr::runEpilog() {
  string program = clusterSetting(CV_VarCvClusterJobEpilog);
  // Done before the run_epilog test, so the error file and the credentials are dealt with even
  // when no epilog is due. cleanupStdErr switches to the user through the credential, so it must
  // come before removeCredentials.
  cleanupStdErr();
  if (Credential* cred = the_job->credential()) cred->removeCredentials();
  if (!status_mgr->run_epilog) {
    stepComplete();
    return RC_OK;
  }
  if (program.empty()) {
    dprintfx(D_ALWAYS, "%s Epilog not run, no program was specified.\n", Starter::step_id);
    status_mgr->epilogComplete(static_cast<StarterProcess*>(nullptr));
    stepComplete();
    return RC_OK;
  }
  auto* p = new StarterProcess(StarterProcess::EPILOG, this);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  char** envp = env.getEpilogEnv();
  // Success is a positive pid here, whereas setpenv above reports success as 0.
  int pid = p->spawnve(nullptr, -1, nullptr, program.c_str(), argv, envp);
  if (pid <= 0) {
    int err = errno;
    delete p;
    Environment::freeEnv(envp);
    string m =
        string::format("%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name, "epilog", err, strerror(err));
    status_mgr->epilogComplete(m);
    // Without a child there will be no epilogExit, so the step is completed here; otherwise the
    // starter would stay on with nothing to wait for.
    stepComplete();
    return RC_OK;
  }
  UiList<StarterProcess>::cursor_t c = nullptr;
  process_list.insert_first(p, c);
  Environment::freeEnv(envp);
  return RC_OK;
}

int JobMgr::epilogExit() {
  StarterProcess* p = process_list.delete_first();
  dprintfx(D_TRANSACTION, "%s Epilog process (%d) exited, process_count=%d.\n", Starter::step_id,
           p ? p->getPid() : -1, process_list.size());
  status_mgr->epilogComplete(p);
  delete p;
  // The epilog's result is recorded first, because stepComplete sends the final status and then
  // ends the starter.
  stepComplete();
  return RC_OK;
}

void JobMgr::stepComplete() {
  // Partition clean-up needs the starter, so it runs before the final status and the exit.
  if (the_step->getStepVars().flags() & STEPVARS_FLAG_HALCYON_JOB) cleanKpar();
  status_mgr->stepComplete();
  Starter::theStarter->exit(0);
}

void JobMgr::cleanupStdErr() {
  StepVars& vars = the_step->getStepVars();
  // Without a master task, or after a restart from a checkpoint, the error file is left alone even
  // if it is empty.
  if (!master_task || (vars.flags() & STEPVARS_FLAG_RESTART_FROM_CKPT)) return;
  string path = vars.error_file;
  if (path.empty() || path == "/dev/null") return;
  // A relative name is taken from the step's initial directory: "job.err" with "/home/u" becomes
  // "/home/u/job.err".
  if (path.c_str()[0] != '/') path = vars.initial_dir + "/" + path;
  Credential* cred = the_job->credential();
  // stat and unlink run with the user's effective uid, so the user's own file permissions decide
  // whether the file can be removed.
  if (!cred || cred->setUserEuid() != 0) return;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    dprintfx(D_ALWAYS, "%s cleanupStdErr: cannot stat %s. rc=%d errno=%d [%s]\n", Starter::step_id, path.c_str(), -1,
             errno, strerror(errno));
  } else if (st.st_size == 0) {
    if (unlink(path.c_str()) == 0)
      dprintfx(D_ALWAYS, "%s cleanupStdErr: removing %s.\n", Starter::step_id, path.c_str());
    else
      dprintfx(D_ALWAYS, "%s cleanupStdErr: Error removing %s. rc=%d errno=%d [%s]\n", Starter::step_id,
               path.c_str(), -1, errno, strerror(errno));
  }
  // Reached whether stat or unlink worked or not, so the switch to the user does not outlast this
  // method.
  Starter::theStarter->setCorvaUid();
}

void JobMgr::cleanKpar() {
  string program = clusterSetting(CV_VarCkptCleanupProgram);
  // Compares just the first seven characters: "oxakpar -x" passes, while an empty setting or one
  // that starts with a directory, such as "/usr/bin/oxakpar", ends the method here.
  if (strncmp(program.c_str(), "oxakpar", 7) != 0) return;
  // Replaces any earlier value, in the starter's own environment, so programs started later with
  // that environment inherit it.
  setenv("HCCR_JOBID", the_step->halcyonJobID().c_str(), 1);
  uid_t before = geteuid();
  // Remembers that the uids were really changed. If setreuid fails, the clean-up is still tried
  // under the current identity and nothing is put back.
  bool raised = false;
  if (before != 0) {
    if (setreuid(0, 0) != 0)
      dprintfx(D_ALWAYS, "%s: Failed to set real and effective uid to %d. errno=%d[%s]\n", comp_name, 0,
               errno, strerror(errno));
    else
      raised = true;
  }
  KparCleanup().run(the_step->halcyonJobID().c_str());
  // Only the effective uid goes back: the starter keeps root as its real
  // uid for the identity switches that follow.
  if (raised && seteuid(before) != 0)
    dprintfx(D_ALWAYS, "%s Cannot restore the effective uid %d.\n", Starter::step_id,
             static_cast<int>(before));
}
