/*
 * Keeps the state of one step and its task instances on this machine and reports it to the
 * execution daemon. Calls about the prolog, the tasks and the epilog come in here, and exit
 * statuses are turned into messages and new states. Step changes go mostly through
 * changeStepState, which, while the step is PREEMPTED, puts them aside in previous_state;
 * reportUnlessPreempted holds back reports for the same time. Values that must outlast this object
 * are written to the status file and read back by restore(). Start-up failures have to be marked
 * before the exit of the same child is handled.
 */
#include "StatusMgr.h"

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMachine.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepWalk.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "Environment.h"
#include "JobMgr.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "StarterStatusOutboundTransaction.h"
#include "TaskProcess.h"
#include "util/Debug.h"

namespace {

const char* prefix() {
  return Starter::step_id ? Starter::step_id : "";
}

string cluster_text(CV_Specification id) {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_string(id) : string();
}

// The task state a step's end gives its task instances.
TaskInstance::state_code task_state_for(Status::state_code s) {
  switch (s) {
    case Status::STATE_REJECTED:
      return TaskInstance::STATE_REJECTED;
    case Status::STATE_REMOVED:
      return TaskInstance::STATE_REMOVED;
    case Status::STATE_VACATED:
      return TaskInstance::STATE_VACATED;
    case Status::STATE_CANCELED:
      return TaskInstance::STATE_CANCELED;
    default:
      return TaskInstance::STATE_COMPLETED;
  }
}

}  // namespace

StatusMgr::StatusMgr(Step* step, StatusFile* file, JobMgr* mgr)
    : the_step(step), status_file(file), job_mgr(mgr) {}

// An empty program name is treated like a missing one, so that messages do not begin with a bare
// colon.
const char* StatusMgr::programName() const {
  return job_mgr && job_mgr->comp_name && *job_mgr->comp_name ? job_mgr->comp_name : "Corva_starter";
}

// The record is looked up on first use and then kept. A null result is not final: the next call
// looks again, so callers must test for null each time.
Status* StatusMgr::statusRec() {
  if (status_rec || !the_step) return status_rec;
  string local = local_host_name();
  // A step that lists no machine would have no record for this one, so the local machine is added
  // before the lookup.
  if (the_step->machineCount() == 0) {
    Machine* m = Machine::get_machine(local.c_str());
    if (auto* cm = dynamic_cast<CvMachine*>(m)) the_step->machines().add(*cm);
    // This gives back the reference from get_machine, also when the machine was not a CvMachine
    // and nothing was added.
    if (m) m->rel_ref(__PRETTY_FUNCTION__);
  }
  status_rec = the_step->machineStatus(local.c_str());
  return status_rec;
}

// The status file is attached to the record before the instances are set to PENDING; without a
// record the instances are still set.
void StatusMgr::stepInitialization() {
  if (Status* st = statusRec()) st->statusFile(status_file);
  for_each_task_instance(the_step, [](Node*, Task*, TaskInstance* ti) {
    ti->state(TaskInstance::STATE_PENDING);
    return false;
  });
}

// Answers 0 when everything needed was read, and 1 at the first failure or without a file. Values
// read before a failure stay in the members, so after a 1 the state may be partly restored.
int StatusMgr::restore() {
  if (!status_file) return 1;
  if (status_file->restore(StatusFile::RUN_EPILOG, run_epilog) != StatusFile::STATUS_FILE_OK) return 1;
  if (status_file->restore(StatusFile::RUN_UE_EPILOG, run_ue_epilog) != StatusFile::STATUS_FILE_OK) return 1;
  if (status_file->restore(StatusFile::SWITCH_TABLE, unload_switch_table) != StatusFile::STATUS_FILE_OK)
    return 1;
  // The window list is read only when the saved flag says that a switch table has to be unloaded;
  // the old list is emptied first so that no earlier window remains.
  if (unload_switch_table == 1) {
    window_list.clear();
    if (status_file->restore(StatusFile::WINDOW, window_list) != StatusFile::STATUS_FILE_OK) return 1;
  }
  if (status_file->restore(StatusFile::FREE_RSET, free_rsets) != StatusFile::STATUS_FILE_OK) return 1;
  // The names are read only if the flag just restored is 1. rsetAllocated writes both values, so
  // the two belong together.
  if (free_rsets == 1 && status_file->restore(StatusFile::RSET_LIST, rset_list) != StatusFile::STATUS_FILE_OK)
    return 1;
  return 0;
}

// Answers a status file code, not the 0 or 1 of restore(); a null host counts as a failure.
int StatusMgr::saveScheddHost(string* host) {
  if (!status_file || !host) return StatusFile::STATUS_FILE_FAILURE;
  return status_file->save(StatusFile::SCHEDD_HOST, *host);
}

// The member is set even without a status file. The result of the save is not passed on, so the
// value in memory holds in either case.
void StatusMgr::runEpilog(int value) {
  run_epilog = value;
  if (status_file) status_file->save(StatusFile::RUN_EPILOG, value);
}

void StatusMgr::runUeEpilog(int value) {
  run_ue_epilog = value;
  if (status_file) status_file->save(StatusFile::RUN_UE_EPILOG, value);
}

bool StatusMgr::prologComplete(StarterProcess* process, Environment* env) {
  return prologEnded(process, env, false);
}

bool StatusMgr::uePrologComplete(StarterProcess* process, Environment* env) {
  return prologEnded(process, env, true);
}

// Common end of both prologs; true means that the step may go on. It counts the resource use,
// records the exit status, and turns a signal or a nonzero exit code into an error message and the
// state REMOVED.
bool StatusMgr::prologEnded(StarterProcess* process, Environment* env, bool user) {
  Status* st = statusRec();
  // A status that could not be collected (-1) counts as a signal: the step
  // never goes on from a prolog whose end is unknown.
  int status = process ? process->exitStatus() : -1;
  // Usage is added before any early return, so a failed prolog is counted as well.
  if (st) st->accumRusage(process);
  dprintfx(D_ALWAYS,
           user ? "%s User environment prolog exited, termsig = %d, coredump = %d, retcode = %d\n"
                : "%s Prolog exited, termsig = %d, coredump = %d, retcode = %d\n",
           prefix(), status & 0x7f, status & 0x80, (status >> 8) & 0xff);
  // The reference picks the mark of the right prolog, so the assignment further down changes the
  // member itself.
  prolog_state& ran = user ? ue_prolog_ran : prolog_ran;
  // processStartupFailed has set this mark. What exited was then the child that failed to start
  // its program, so its status is not recorded as the prolog's result.
  if (ran == STARTUP_FAILURE) {
    changeStepState(Status::STATE_REMOVED);
    return false;
  }
  ran = PROGRAM_COMPLETED;
  (user ? ue_prolog_exit_status : prolog_exit_status) = status;
  if (env) {
    if (user)
      env->setUePrologExitStatus(status, status_file);
    else
      env->setPrologExitStatus(status, status_file);
  }
  // The exit status has been recorded by now even if the step ended meanwhile; such a step keeps
  // its end state and gets no further message.
  if (!st || st->isTerminated()) return false;

  string path = cluster_text(user ? CV_VarCvClusterJobUserProlog : CV_VarCvClusterJobProlog);
  // The low seven bits hold the signal and the second byte the exit code: status 256 gives signal
  // 0 and code 1. The unknown status -1 gives signal 127 and is caught by the signal test, which
  // therefore comes first.
  int sig = status & 0x7f;
  int code = (status >> 8) & 0xff;
  string m;
  if (sig) {
    m = dprintfToBuf(D_CATALOG, 20, 9,
                     user ? "%s: The prolog program, %s, was terminated by a signal %d.\n"
                          : "%s: The prolog program, %s, terminated with a signal %d.\n",
                     programName(), path.c_str(), sig);
  } else if (code) {
    m = dprintfToBuf(D_CATALOG, 20, 8, "%s: The prolog program, %s, exited with an exit status of %d.\n",
                     programName(), path.c_str(), code);
  } else {
    return true;
  }
  st->setMessage(m, Status::MSG_ERROR);
  changeStepState(Status::STATE_REMOVED);
  return false;
}

void StatusMgr::epilogComplete(StarterProcess* process) {
  epilogEnded(process, false);
}

void StatusMgr::ueEpilogComplete(StarterProcess* process) {
  epilogEnded(process, true);
}

// Common end of both epilogs. Unlike a prolog, an epilog that fails only adds a message; the state
// of the step is left as it was.
void StatusMgr::epilogEnded(StarterProcess* process, bool user) {
  if (user)
    runUeEpilog(0);
  else
    runEpilog(0);
  // The flag is cleared before this test, so that the epilog no longer counts as due even when
  // there is no process to examine.
  if (!process) return;
  int status = process->exitStatus();
  dprintfx(D_ALWAYS,
           user ? "%s User environment epilog exited, termsig = %d, coredump = %d, retcode = %d\n"
                : "%s Epilog exited, termsig = %d, coredump = %d, retcode = %d\n",
           prefix(), status & 0x7f, status & 0x80, (status >> 8) & 0xff);
  Status* st = statusRec();
  if (!st) return;
  st->accumRusage(process);
  string path = cluster_text(user ? CV_VarCvClusterJobUserEpilog : CV_VarCvClusterJobEpilog);
  int sig = status & 0x7f;
  int code = (status >> 8) & 0xff;
  if (sig) {
    st->setMessage(
        dprintfToBuf(D_CATALOG, 20, 11, "%s: The epilog program, %s, was terminated by a signal %d.\n",
                     programName(), path.c_str(), sig),
        Status::MSG_ERROR);
  } else if (code) {
    st->setMessage(
        dprintfToBuf(D_CATALOG, 20, 10, "%s: The epilog program, %s, exited with an exit status of %d.\n",
                     programName(), path.c_str(), code),
        Status::MSG_ERROR);
  }
}

// This overload is for an epilog that ends with a message instead of an exit status; no usage is
// added. The flag is cleared as in epilogEnded.
void StatusMgr::epilogComplete(string& message) {
  runEpilog(0);
  if (Status* st = statusRec()) st->setMessage(message, Status::MSG_ERROR);
}

void StatusMgr::ueEpilogComplete(string& message) {
  runUeEpilog(0);
  if (Status* st = statusRec()) st->setMessage(message, Status::MSG_ERROR);
}

// Answers the state that the step should take and leaves it to the caller to apply it. A prolog is
// only marked here, for prologEnded to find; for a task, the instance is changed at once.
Status::state_code StatusMgr::processStartupFailed(StarterProcess* process, string& message) {
  if (!process) return Status::STATE_REJECTED;
  switch (process->type()) {
    case StarterProcess::PROLOG:
      prolog_ran = STARTUP_FAILURE;
      return Status::STATE_REJECTED;
    case StarterProcess::UE_PROLOG:
      ue_prolog_ran = STARTUP_FAILURE;
      return Status::STATE_REJECTED;
    case StarterProcess::MASTER_TASK:
    case StarterProcess::TASK:
    case StarterProcess::SSHD: {
      // The count of started tasks decides: with 1 the step counts as REJECTED, with 2 or more as
      // REMOVED.
      bool removed = tasks_started > 1;
      auto* task = dynamic_cast<TaskProcess*>(process);
      // A process that is not a TaskProcess has no instance to change, yet the step gets the same
      // answer.
      TaskInstance* found = task ? task->task_inst : nullptr;
      if (found) changeTaskState(found, removed ? TaskInstance::STATE_REMOVED : TaskInstance::STATE_REJECTED);
      return removed ? Status::STATE_REMOVED : Status::STATE_REJECTED;
    }
    case StarterProcess::EPILOG:
    case StarterProcess::UE_EPILOG:
      // By the time of an epilog the step's work is over, so the failure becomes a message and the
      // step still counts as COMPLETED.
      if (Status* st = statusRec()) st->setMessage(message, Status::MSG_ERROR);
      dprintfx(D_ALWAYS, "%s %s\n", prefix(), message.c_str());
      return Status::STATE_COMPLETED;
    // The privilege check ends up here.
    default:
      return Status::STATE_REJECTED;
  }
}

void StatusMgr::softLimitExceeded(string& message, int count) {
  // taskEnded reads this flag: once it is set, a task that ends by signal 24 is REMOVED instead of
  // COMPLETED. A count of 0 leaves the flag alone and only records the message.
  if (count > 0) soft_limit_exceeded = 1;
  if (Status* st = statusRec()) st->setMessage(message, Status::MSG_ERROR);
  dprintfx(D_ALWAYS, "%s %s\n", prefix(), message.c_str());
}

void StatusMgr::credentialError(string& message) {
  // masterRunning reads this flag to decide whether a user who wants mail on errors gets the
  // start-up mail.
  credential_error = 1;
  if (Status* st = statusRec()) st->setMessage(message, Status::MSG_ERROR);
}

// The step and its instances are both READY before the one report goes out. 0 is also the answer
// when a preemption held the report back.
int StatusMgr::setupComplete() {
  changeStepState(Status::STATE_READY);
  setTasksStatus(TaskInstance::STATE_READY);
  return reportUnlessPreempted();
}

void StatusMgr::masterRunning(TaskInstance* ti) {
  taskStarted(ti);
  // A step with a tracker program hears of its start from the scheduling
  // daemon's tracker, not by mail.
  if (!the_step || !the_step->_tracker.empty() || !job_mgr) return;
  switch (the_step->getStepVars().notification()) {
    case StepVars::NOTIFY_ALWAYS:
    case StepVars::NOTIFY_START:
      job_mgr->sendStartupMail();
      break;
    case StepVars::NOTIFY_ERROR:
      if (credential_error) job_mgr->sendStartupMail();
      break;
    default:
      break;
  }
}

// Marks one instance as running and works out the step's state; true means that the state changed
// and may be worth a report. With three instances the first start gives SOME_RUNNING and true, the
// second gives the same state and false, and the third gives RUNNING and true. Both callers read
// now only after true, because an early false leaves it unset.
bool StatusMgr::startTask(TaskInstance* ti, Status::state_code& now) {
  Status* st = statusRec();
  if (!st || !ti) return false;
  // While the step is preempted this value is PREEMPTED, so the new state differs and is passed to
  // changeStepState, which keeps it for later.
  Status::state_code before = st->state();
  tasks_started += 1;
  dprintfx(D_FULLDEBUG, "%s taskStarted: number of started tasks = %d.\n", prefix(), tasks_started);
  changeTaskState(ti, TaskInstance::STATE_RUNNING);
  now = Status::STATE_RUNNING;
  for_each_task_instance(the_step, [&](Node*, Task*, TaskInstance* t) {
    if (t->state() == TaskInstance::STATE_RUNNING) return false;
    dprintfx(D_FULLDEBUG, "%s Update status: found task with status of %s (task id = %d).\n", prefix(),
             t->stateName(), t->id());
    now = Status::STATE_SOME_RUNNING;
    return false;
  });
  if (now == before) return false;
  changeStepState(now);
  return true;
}

void StatusMgr::taskStarted(TaskInstance* ti) {
  Status::state_code now;
  if (startTask(ti, now)) reportUnlessPreempted();
}

void StatusMgr::mpichTaskStarted(TaskInstance* ti) {
  Status::state_code now;
  // The step's state changes in any case, but a partial start is reported only for the instance
  // with id -1; otherwise the report waits until the step is RUNNING.
  if (startTask(ti, now) && (ti->id() == -1 || now == Status::STATE_RUNNING)) reportUnlessPreempted();
}

// Starts the READY instances as one group and sends at most one report for them. Instances in
// another state than READY or RUNNING are left alone and hold the step at SOME_RUNNING: three
// READY and one PENDING give a count of 3 more and SOME_RUNNING.
void StatusMgr::allTasksStarted() {
  Status* st = statusRec();
  if (!st) return;
  Status::state_code before = st->state();
  int not_running = 0;
  for_each_task_instance(the_step, [&](Node*, Task*, TaskInstance* t) {
    if (t->state() == TaskInstance::STATE_READY) {
      tasks_started += 1;
      changeTaskState(t, TaskInstance::STATE_RUNNING);
      // The mark is set after the change of state. If it were set before, changeTaskState would
      // walk the whole group again for each instance.
      t->started_together = 1;
    } else if (t->state() != TaskInstance::STATE_RUNNING) {
      not_running += 1;
    }
    return false;
  });
  dprintfx(D_FULLDEBUG, "%s taskStarted: number of started tasks = %d.\n", prefix(), tasks_started);
  // If no task has been started, the step keeps its state and nothing is sent.
  if (tasks_started == 0) return;
  Status::state_code now = not_running ? Status::STATE_SOME_RUNNING : Status::STATE_RUNNING;
  if (now == before) return;
  changeStepState(now);
  reportUnlessPreempted();
}

// Puts ended instances back to READY and derives the step's state from the counts. Of three
// instances, three COMPLETED make the step READY, while one RUNNING and two COMPLETED make it
// SOME_RUNNING.
void StatusMgr::readyEndedTasks(bool mpich) {
  Status* st = statusRec();
  if (!st) return;
  Status::state_code before = st->state();
  int all = 0, running = 0, ready = 0;
  for_each_task_instance(the_step, [&](Node*, Task*, TaskInstance* t) {
    all += 1;
    if (t->state() == TaskInstance::STATE_RUNNING) {
      running += 1;
    } else if (t->state() == TaskInstance::STATE_COMPLETED) {
      dprintfx(D_TRANSACTION, "%s Task status changed from %s to %s (task id = %d).\n", prefix(),
               t->stateName(), TaskInstance::stateName(TaskInstance::STATE_READY), t->id());
      changeTaskState(t, TaskInstance::STATE_READY);
      ready += 1;
    } else if (t->state() == TaskInstance::STATE_READY) {
      ready += 1;
    }
    return false;
  });
  // The instances have been changed by now; a step that has ended keeps its own state and is not
  // reported.
  if (st->isTerminated()) return;
  Status::state_code now = running == all ? Status::STATE_RUNNING
                           : ready == all ? Status::STATE_READY
                                          : Status::STATE_SOME_RUNNING;
  // An MPICH step never goes to SOME_RUNNING here.
  if (now == before || (mpich && now == Status::STATE_SOME_RUNNING)) return;
  changeStepState(now);
  reportUnlessPreempted();
}

void StatusMgr::readyTasks() {
  readyEndedTasks(false);
}

void StatusMgr::readyMpichTasks() {
  readyEndedTasks(true);
}

void StatusMgr::taskCompleted(TaskProcess* process) {
  taskEnded(process, false);
}

void StatusMgr::masterTaskCompleted(TaskProcess* process) {
  taskEnded(process, true);
}

// Books the end of one task: the count, usage, messages and states. No report is sent from here;
// stepComplete sends the final one.
void StatusMgr::taskEnded(TaskProcess* process, bool master) {
  if (!process) return;
  Status* st = statusRec();
  int status = process->exitStatus();
  // This undoes the increment made when the task was started, and it happens even without a status
  // record.
  tasks_started -= 1;
  if (st) {
    // The master task alone gives the step its exit status.
    if (master) st->exitStatus(status);
    st->accumRusage(process);
  }
  dprintfx(D_ALWAYS, "%s Task exited, termsig = %d, coredump = %d, retcode = %d\n", prefix(), status & 0x7f,
           status & 0x80, (status >> 8) & 0xff);
  TaskInstance* ti = process->task_inst;
  // An instance that already has an end state, such as one from processStartupFailed, keeps it and
  // gets no second message; count and usage are done by then.
  if (!st || (ti && ti->isTerminated())) return;

  string program = process->task_cmd;
  if (master && ti && ti->task())
    program = ti->task()->taskVars().executable();
  else if (master && job_mgr && job_mgr->master_task)
    // A master task placed without task instances.
    program = job_mgr->master_task->taskVars().executable();
  // Status 768 gives signal 0 and code 3, a normal exit; status 9 gives signal 9 and code 0.
  int sig = status & 0x7f;
  int code = (status >> 8) & 0xff;
  TaskInstance::state_code task_end = TaskInstance::STATE_COMPLETED;
  Status::state_code step_end = Status::STATE_COMPLETED;
  const StepVars* vars = the_step ? &the_step->getStepVars() : nullptr;
  // The soft limit of a resource, told in the status and the log.
  auto soft_limit = [&](CvLimit::resource r, const char* what) {
    // A missing limit is shown as -1 for both the soft and the hard value.
    const ProcessLimit* l = vars ? vars->processLimit(r) : nullptr;
    long long soft = l ? static_cast<long long>(l->soft()) : -1;
    long long hard = l ? static_cast<long long>(l->hard()) : -1;
    st->setMessage(
        dprintfToBuf(D_CATALOG, 20, 7, "%s: Soft %s limit exceeded. Soft limit %lld, Hard limit %lld\n",
                     programName(), what, soft, hard),
        Status::MSG_ERROR);
    dprintfx(D_ALWAYS, "%s Soft %s limit exceeded. Soft limit %lld, Hard limit %lld\n", prefix(), what, soft,
             hard);
  };
  switch (sig) {
    case 0:
      // An ordinary task that exits with 0 leaves no message, which keeps large steps quiet; the
      // master task leaves one for any code.
      if (code != 0 || master)
        st->setMessage(dprintfToBuf(D_CATALOG, 20, 12,
                                    "%s: The program, %s, exited normally and returned an exit code of %d.\n",
                                    programName(), program.c_str(), code),
                       Status::MSG_INFO);
      break;
    // These two signals leave no message; the end state stays COMPLETED.
    case 9:
    case 10:
      break;
    case 24:
      // Once a soft limit was exceeded with step processes alive, the CPU
      // limit signal is the end of a removed step; otherwise it is the
      // task's own soft limit.
      if (soft_limit_exceeded) {
        task_end = TaskInstance::STATE_REMOVED;
        step_end = Status::STATE_REMOVED;
      } else {
        soft_limit(CvLimit::LIMIT_CPU, "cpu");
      }
      break;
    case 25:
      soft_limit(CvLimit::LIMIT_FILE, "file");
      break;
    default:
      // Any other signal is an error message only; the end state remains COMPLETED.
      st->setMessage(dprintfToBuf(D_CATALOG, 20, 13, "%s: The program, %s, terminated with a signal %d.\n",
                                  programName(), program.c_str(), sig),
                     Status::MSG_ERROR);
      break;
  }
  if (!master) {
    // An ordinary task changes its instance, or its group if it was started as one, but not the
    // step, whose end follows from the master task.
    if (ti) changeTaskState(ti, task_end);
    return;
  }
  // The state is set directly, not through changeTaskState, so the end of the master does not
  // carry over to instances started together with it.
  if (ti) ti->state(task_end);
  // A step that was already ended, for example by stepTerminated, keeps that end state. In a
  // preempted step the new state goes to previous_state, and stepComplete takes it from there.
  if (!st->isTerminated() && st->state() != step_end) changeStepState(step_end);
}

void StatusMgr::stepSuspended() {
  Status* st = statusRec();
  if (!st || st->state() == Status::STATE_SUSPENDED) return;
  // The state is noted before the change because stepResumed goes back to it. A second suspension
  // returns above, so SUSPENDED cannot overwrite the noted state.
  st->_old_state = st->_state;
  changeStepState(Status::STATE_SUSPENDED);
}

void StatusMgr::stepResumed() {
  Status* st = statusRec();
  if (!st || st->state() != Status::STATE_SUSPENDED) return;
  // Back to the state before the suspension as it is, not through
  // Status::state, which would keep SUSPENDED as the old state.
  st->_state = st->_old_state;
  st->clearMessages();
  dprintfx(D_TRANSACTION, "%s Step status changed from %s to %s.\n", prefix(),
           Status::stateName(Status::STATE_SUSPENDED), st->stateName());
}

void StatusMgr::stepPreempt() {
  Status* st = statusRec();
  if (!st || st->state() == Status::STATE_PREEMPTED) return;
  // This must come before the change below; the test above keeps a repeated preemption from
  // storing PREEMPTED as the state to return to.
  previous_state = st->state();
  changeStepState(Status::STATE_PREEMPTED);
  // The report is sent directly, since reportUnlessPreempted would hold back this one.
  sendStatusStartd();
}

void StatusMgr::stepUnpreempt() {
  Status* st = statusRec();
  if (!st || st->state() != Status::STATE_PREEMPTED) return;
  // changeStepState would only put the value aside while the step is PREEMPTED, so the state is
  // set directly. It may be newer than the one before the preemption, as changes in between were
  // stored there.
  st->state(previous_state);
  // A step that ended while preempted is not reported here; stepComplete does that.
  if (!st->isTerminated()) sendStatusStartd();
}

void StatusMgr::stepTerminated(Status::state_code s) {
  changeStepState(s);
  Status* st = statusRec();
  // In a preempted step the call above only stored s. For RUNNING, then PREEMPTED, then an end
  // with REMOVED, previous_state is REMOVED by now and becomes the step's state here.
  if (st && st->state() == Status::STATE_PREEMPTED) st->state(previous_state);
  setTasksStatus(task_state_for(s));
}

void StatusMgr::stepTerminated(string& message, Status::state_code s) {
  stepTerminated(s);
  if (Status* st = statusRec()) st->setMessage(message, Status::MSG_ERROR);
  dprintfx(D_ALWAYS, "%s %s\n", prefix(), message.c_str());
}

// Sends the final report, after the starter's own usage has been added and a preempted step has
// taken its stored state, so the daemon receives the real end state. Answers 0 when the report was
// queued or sent without error, else 1.
int StatusMgr::stepComplete() {
  Status* st = statusRec();
  if (st) {
    st->setStarterRusage();
    if (st->state() == Status::STATE_PREEMPTED) st->state(previous_state);
  }
  return sendStatusStartd();
}

int StatusMgr::reportUnlessPreempted() {
  Status* st = statusRec();
  // 0 means no error here, not that a report went out.
  if (st && st->state() == Status::STATE_PREEMPTED) return 0;
  return sendStatusStartd();
}

int StatusMgr::sendStatusStartd() {
  if (!Starter::theStarter) {
    dprintfx(D_ALWAYS, "%s Cannot send the step's status: there is no starter.\n", prefix());
    return 1;
  }
  auto* t = new StarterStatusOutboundTransaction(job_mgr, the_step);
  // The reference held here keeps the transaction alive during the enqueue call, whatever the
  // queue does with its own; after rel_ref the object must not be used.
  t->get_ref(__PRETTY_FUNCTION__);
  Starter::return_code rc = Starter::theStarter->enqueueToStartd(t);
  t->rel_ref(__PRETTY_FUNCTION__);
  return rc == Starter::RC_OK ? 0 : 1;
}

// Changes the record only; reporting is left to the caller. During a preemption the last state
// given wins: SOME_RUNNING followed by COMPLETED leaves COMPLETED for the step to take when the
// preemption ends.
void StatusMgr::changeStepState(Status::state_code s) {
  Status* st = statusRec();
  if (!st) return;
  if (st->state() == Status::STATE_PREEMPTED) {
    dprintfx(D_TRANSACTION, "%s Step is in preempted state. Previous status changed from %s to %s.\n",
             prefix(), Status::stateName(previous_state), Status::stateName(s));
    previous_state = s;
    return;
  }
  dprintfx(D_TRANSACTION, "%s Step status changed from %s to %s.\n", prefix(), st->stateName(),
           Status::stateName(s));
  st->state(s);
}

void StatusMgr::changeTaskState(TaskInstance* ti, TaskInstance::state_code s) {
  if (!ti) return;
  if (!ti->started_together) {
    dprintfx(D_TRANSACTION, "%s Task status changed from %s to %s (task id = %d).\n", prefix(),
             ti->stateName(), TaskInstance::stateName(s), ti->id());
    ti->state(s);
    return;
  }
  // Instances started as one group change as one.
  for_each_task_instance(the_step, [&](Node*, Task*, TaskInstance* t) {
    if (!t->started_together) return false;
    dprintfx(D_TRANSACTION, "%s Task status changed from %s to %s (task id = %d).\n", prefix(),
             t->stateName(), TaskInstance::stateName(s), t->id());
    t->state(s);
    // Leaving RUNNING dissolves the group, so from then on each former member changes on its own.
    if (s != TaskInstance::STATE_RUNNING) t->started_together = 0;
    return false;
  });
}

void StatusMgr::setTasksStatus(TaskInstance::state_code s) {
  for_each_task_instance(the_step, [&](Node*, Task*, TaskInstance* t) {
    // Once one member of a group has been changed, the walk finds the others already in state s;
    // they are only logged.
    if (t->state() == s)
      dprintfx(D_TRANSACTION, "%s Task status set to %s (task id = %d).\n", prefix(), t->stateName(),
               t->id());
    else
      changeTaskState(t, s);
    return false;
  });
}

// The members are set even without a status file. The flag is saved along with the list because
// restore() reads the list only when the flag is 1.
void StatusMgr::rsetAllocated(string names) {
  rset_list = names;
  free_rsets = 1;
  if (!status_file) return;
  status_file->save(StatusFile::FREE_RSET, free_rsets);
  status_file->save(StatusFile::RSET_LIST, rset_list);
}
