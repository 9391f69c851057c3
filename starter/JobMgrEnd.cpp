// The end of the job manager's road: the terminating orders, the signals
// to the step's children, the children's exits, the epilogs and the step's
// end (the final status and the starter's exit).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "api/common/cvsetpenv.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/TaskInstance.h"
#include "spool/StatusFile.h"
#include "starter/JobMgr.h"
#include "starter/Starter.h"
#include "starter/StatusMgr.h"
#include "starter/TaskProcess.h"
#include "starter/UserTasksTerminatedOutboundTransaction.h"
#include "util/Debug.h"

namespace {
constexpr int kExitWaitMs = 120000;

// The terminating orders: ignored for a step that has ended, else the
// message and state recorded and the step terminated with signal.
void terminating_order(JobMgr* m, const char* word, const string& message, Status::state_code state, int signal) {
  Status* st = m->statusMgr()->statusRec();
  if (st && st->isTerminated()) {
    dprintfx(D_TRANSACTION, "%s %s order is being ignored, step is already in a terminated state (%s).\n",
             Starter::step_id, word, st->stateName());
    return;
  }
  string text = message;
  m->statusMgr()->stepTerminated(text, state);
  m->terminateStep(signal);
}
}  // namespace

void JobMgr::rejectOrder(string& reject_msg) {
  terminating_order(this, "Reject",
                    string::format("%s: Received reject order, step will be terminated. %s\n", comp_name,
                                   reject_msg.c_str()),
                    Status::STATE_REJECTED, 15);
}

void JobMgr::killOrder() {
  terminating_order(this, "Kill", string::format("%s: Received kill order, step will be terminated.\n", comp_name),
                    Status::STATE_REMOVED, 3);
}

void JobMgr::removeOrder() {
  terminating_order(this, "Remove",
                    string::format("%s: Received remove order, step will be terminated.\n", comp_name),
                    Status::STATE_REMOVED, 15);
}

void JobMgr::vacateOrder() {
  terminating_order(this, "Vacate",
                    string::format("%s: Received vacate order, step will be terminated.\n", comp_name),
                    Status::STATE_VACATED, 15);
}

void JobMgr::flushOrder() {
  terminating_order(this, "Flush", string::format("%s: Received flush order, step will be terminated.\n", comp_name),
                    Status::STATE_VACATED, 15);
}

void JobMgr::completeOrder() {
  dprintfx(D_ALWAYS, "%s Received complete job order.\n", Starter::step_id);
  Status* st = status_mgr->statusRec();
  if (st && st->isTerminated()) {
    dprintfx(D_TRANSACTION, "%s Complete order is being ignored, step is already in a terminated state (%s).\n",
             Starter::step_id, st->stateName());
    return;
  }
  status_mgr->stepTerminated(Status::STATE_COMPLETED);
  terminateStep(15);
}

void JobMgr::suspendOrder() {}
void JobMgr::resumeOrder() {}

void JobMgr::terminateStep(int signal) {
  if (process_list.size() > 0) {
    dprintfx(D_TRANSACTION, "%s Terminating step with active process count = %d.\n", Starter::step_id,
             process_list.size());
    int tasks = 0;
    UiList<StarterProcess>::cursor_t c = nullptr;
    for (StarterProcess* p = process_list.next(c); p; p = process_list.next(c)) {
      if (p->startup_failed) continue;
      if (p->type() == StarterProcess::MASTER_TASK || p->type() == StarterProcess::TASK ||
          p->type() == StarterProcess::SSHD) {
        ++tasks;
        continue;
      }
      dprintfx(D_ALWAYS, "%s Sending signal %d to the %s process (%d).\n", Starter::step_id, signal,
               p->name().c_str(), p->getPid());
      p->signalProcessGroup(signal);
      exit_timer.enable(kExitWaitMs, &exit_timer_event);
    }
    if (tasks) {
      terminateTasks(signal);
      exit_timer.enable(kExitWaitMs, &exit_timer_event);
    }
    return;
  }
  Status* st = status_mgr->statusRec();
  dprintfx(D_TRANSACTION, "%s Terminating step with no active processes, state is %s.\n", Starter::step_id,
           st ? st->stateName() : "?");
  cleanupJob();
}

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
      if (the_step->getStepVars().checkpoint() == StepVars::CHECKPOINT_NO &&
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
  terminateStep(9);
}

void JobMgr::taskExit(StarterProcess* p) {
  UiList<StarterProcess>::cursor_t c = nullptr;
  process_list.delete_elem(p, c);
  auto* tp = static_cast<TaskProcess*>(p);
  dprintfx(D_TRANSACTION, "%s Task process (%d) exited, process_count=%d, task id=%d.\n", Starter::step_id,
           p->getPid(), process_list.size(), tp->task_inst ? tp->task_inst->id() : -1);
  if (process_list.size() == 0) exit_timer.cancel();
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
  env.setMasterExitStatus(p->exitStatus(), status_file);
  delete p;
  taskCompletes();
}

int JobMgr::taskCompletes() {
  cleanupJob();
  return RC_OK;
}

void JobMgr::cleanupJob() {
  auto* t = new UserTasksTerminatedOutboundTransaction(the_step->id());
  t->get_ref(__PRETTY_FUNCTION__);
  Starter::theStarter->enqueueToStartd(t);
  t->rel_ref(__PRETTY_FUNCTION__);
  cleanupTaskProcessAttrs();
  runUeEpilog();
}

int JobMgr::runUeEpilog() {
  Credential* cred = the_job->credential();
  string user = cred ? cred->userName() : string();
  string program = clusterSetting(CV_VarCvClusterJobUserEpilog);
  if (!status_mgr->run_ue_epilog) return runEpilog();
  if (program.empty()) {
    dprintfx(D_ALWAYS, "%s User environment epilog not run, no program was specified.\n", Starter::step_id);
    status_mgr->ueEpilogComplete(static_cast<StarterProcess*>(nullptr));
    return runEpilog();
  }
  auto* p = new StarterProcess(StarterProcess::UE_EPILOG, this);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  char** envp = env.getUeEpilogEnv();
  dprintfx(D_TRANSACTION, "%s Using setpenv to start user environment epilog, \"%s\", for user %s.\n",
           Starter::step_id, program.c_str(), user.c_str());
  if (p->setpenv(nullptr, -1, nullptr, const_cast<char*>(user.c_str()), CV_SETPENV_PROCESS, envp, argv, false) != 0) {
    int err = errno;
    delete p;
    Environment::freeEnv(envp);
    string m = string::format("%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name, "user environment epilog",
                              err, strerror(err));
    status_mgr->ueEpilogComplete(m);
    return runEpilog();
  }
  UiList<StarterProcess>::cursor_t c = nullptr;
  process_list.insert_first(p, c);
  Environment::freeEnv(envp);
  return RC_OK;
}

int JobMgr::ueEpilogExit() {
  StarterProcess* p = process_list.delete_first();
  dprintfx(D_TRANSACTION, "%s User environment epilog process (%d) exited, process_count=%d.\n", Starter::step_id,
           p ? p->getPid() : -1, process_list.size());
  status_mgr->ueEpilogComplete(p);
  delete p;
  return runEpilog();
}

int JobMgr::runEpilog() {
  string program = clusterSetting(CV_VarCvClusterJobEpilog);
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
  int pid = p->spawnve(nullptr, -1, nullptr, program.c_str(), argv, envp);
  if (pid <= 0) {
    int err = errno;
    delete p;
    Environment::freeEnv(envp);
    string m =
        string::format("%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name, "epilog", err, strerror(err));
    status_mgr->epilogComplete(m);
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
  stepComplete();
  return RC_OK;
}

void JobMgr::stepComplete() {
  status_mgr->stepComplete();
  Starter::theStarter->exit(0);
}

void JobMgr::cleanupStdErr() {
  StepVars& vars = the_step->getStepVars();
  if (!master_task || (vars.flags() & STEPVARS_FLAG_RESTART_FROM_CKPT)) return;
  string path = vars.error_file;
  if (path.empty() || path == "/dev/null") return;
  if (path.c_str()[0] != '/') path = vars.initial_dir + "/" + path;
  Credential* cred = the_job->credential();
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
  Starter::theStarter->setCorvaUid();
}
