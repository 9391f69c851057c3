/*
 * Does one node's share of a parallel step: writes the machine file, starts the master task or the
 * tasks asked for over passed connections, and decides what to do as they end. masterHere splits
 * the paths: on the master's node prologsComplete goes through runCheckPriv, elsewhere straight to
 * setupComplete, which reports READY. initiateExecOrder starts the master only in that state and
 * with process_list empty. startTask enters each new process in process_list and ties it to its
 * task instance, and taskCompletes reads both to choose between readying again, ending the rest
 * and cleaning up.
 */
#include "ParallelMgr.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "api/common/cvsetpenv.h"
#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/Mailer.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/StepWalk.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "net/CvRouteDaemon.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "MachineFile.h"
#include "PassedConnection.h"
#include "SendJobStepOutboundTransaction.h"
#include "Starter.h"
#include "StarterStep.h"
#include "StatusMgr.h"
#include "TaskProcess.h"
#include "thread/FileDesc.h"
#include "util/Debug.h"

namespace {

// The machines the step's tasks run on. A node request ("node = 4") may
// have got several, and the job this node was given holds only its own
// part: the node requests of the step count neither.
int machine_count(Vector<string>& hosts) {
  Vector<string> seen(0, 10);
  for (int i = 0; i < hosts.size(); ++i) {
    const string& host = hosts[i];
    // An empty name starts out as known and so is not counted: the list a, a, empty, b gives 2.
    bool known = host.empty();
    for (int k = 0; k < seen.size() && !known; ++k)
      known = Machine::nameCompare(seen[k].c_str(), host.c_str()) == 0;
    if (!known) seen.insert(host);
  }
  return seen.size();
}

}  // namespace

// The product account's ids are read once here, for writing and removing the machine file; with no
// starter object both are -1.
ParallelMgr::ParallelMgr(Job* job)
    : JobMgr(job),
      file_uid(Starter::theStarter ? Starter::theStarter->productUid() : static_cast<uid_t>(-1)),
      file_gid(Starter::theStarter ? Starter::theStarter->productGid() : static_cast<gid_t>(-1)) {}

// Gives back the reference getFullJob took on the job it made. When full_job is only another
// pointer to the_job, nothing was taken and nothing is released here.
ParallelMgr::~ParallelMgr() {
  if (fetched_job_) fetched_job_->rel_ref(__PRETTY_FUNCTION__);
}

// Only the first instance of the master task counts. No master task, no instance or an empty
// machine name all mean "not here".
bool ParallelMgr::masterHere() {
  if (!master_task || master_task->taskInstanceCount() < 1) return false;
  const string& machine = master_task->taskInstance(0)->machineName();
  return !machine.empty() && Machine::nameCompare(machine.c_str(), local_host_name().c_str()) == 0;
}

// Each refusal only logs and returns, so an order that comes at the wrong time changes nothing. An
// order repeated while the master runs gets no further than the process count check.
void ParallelMgr::initiateExecOrder() {
  if (Starter::theStarter && Starter::theStarter->_mode == Starter::RECOVERY) {
    // A recovering starter only ends the step its dead predecessor ran; the
    // state it reads back may say READY, but nothing of the step was set up
    // here (no run directory, no environment).
    dprintfx(D_ALWAYS, "%s Ignoring request to start executable because the starter is running in recovery mode.\n",
             Starter::step_id);
    return;
  }
  Status* st = status_mgr->statusRec();
  if (!st || st->state() != Status::STATE_READY) {
    dprintfx(D_ALWAYS,
             "%s Ignoring request to start executable because step is not in a READY state (state = %s).\n",
             Starter::step_id, st ? st->stateName() : "none");
    return;
  }
  if (process_list.size() != 0) {
    dprintfx(D_ALWAYS,
             "%s Ignoring request to start executable because active process count is not zero (process count = "
             "%d).\n",
             Starter::step_id, process_list.size());
    return;
  }
  if (!masterHere()) {
    // The scheduling daemon sends the order to the master task's machine
    // only; elsewhere there is nothing to start.
    dprintfx(D_ALWAYS, "%s Ignoring request to start executable because the master task does not run on this node.\n",
             Starter::step_id);
    return;
  }
  runMaster();
}

// Returns 0 with full_job set, or 1 after rejecting the step. The whole job is fetched on the
// master's node and at hierarchical level 0; other nodes use the part they hold. A step that is
// not a StarterStep gets level -1 and so does not fetch on that ground.
int ParallelMgr::getFullJob() {
  auto* ss = dynamic_cast<StarterStep*>(the_step);
  int level = ss ? ss->hierarchical_level : -1;
  if (!masterHere() && level != 0) {
    full_job = the_job;
    return 0;
  }
  fetched_job_ = new Job;
  fetched_job_->get_ref(__PRETTY_FUNCTION__);
  full_job = fetched_job_;
  // The transaction is given this string's address, so it is kept in a member, which outlives the
  // call.
  fetch_step_id_ = the_step->id();
  string host = the_job->scheddHost();
  // Reset before the send, because the test below reads it: an RC_FAIL left by an earlier
  // transaction would reject the step.
  Starter::theStarter->cmd_status = Starter::RC_OK;
  auto* t = new SendJobStepOutboundTransaction(full_job, &fetch_step_id_);
  t->setReceiver(CV_XactSchedd);
  int delivered = Starter::theStarter->queueSchedd(host, t);
  Job::cursor_t c = nullptr;
  // Delivery alone is not enough: a failure recorded in cmd_status, or a job that arrived without
  // a step, rejects the step too.
  if (!delivered || Starter::theStarter->cmd_status == Starter::RC_FAIL || !full_job->getFirstJobStep(c)) {
    string m = string::format("%s: Cannot receive job data from schedd on %s.\n", comp_name, host.c_str());
    stepError(m, Status::STATE_REJECTED);
    return 1;
  }
  return 0;
}

// On failure this fills in the message and returns RC_FAIL without rejecting the step itself.
int ParallelMgr::buildHostList(string& failure) {
  dprintfx(D_COMMAND_TRACE, "ParallelMgr::buildHostList: Enter\n");
  JobMgr::buildHostList(failure);
  const string& execute = clusterSetting(CV_VarCvClusterExecuteDirectory);
  _machineFileName = machine_file::path(execute, the_step->id());
  int err = machine_file::write(_machineFileName, host_list, file_uid, file_gid);
  if (err != 0) {
    // With no path to show, the message names the file by the directory and step id it would have
    // been built from.
    string shown = _machineFileName.empty() ? execute + "/" + the_step->id() + ".machinefile" : _machineFileName;
    failure = string::format("%s: Cannot open file %s in mode %o. errno=%d [%s]\n", comp_name, shown.c_str(), 0, err,
                             strerror(err));
    return RC_FAIL;
  }
  // One task per entry, so a host listed three times adds 3. exit_status_list is emptied first and
  // gets one 0 per task, which keeps its length equal to _totalTaskCount if this runs again.
  _totalTaskCount = host_list.size();
  exit_status_list.clear();
  for (int i = 0; i < _totalTaskCount; ++i) exit_status_list.insert(0u);
  dprintfx(D_TRANSACTION, "%s : TotalTaskCount: %d\n", __PRETTY_FUNCTION__, _totalTaskCount);
  // Set only after the write succeeded, since a failed write has returned above; the tasks'
  // environment then names a file that was written.
  string var = "CORVA_HOSTFILE=" + _machineFileName;
  env.addUserVar(&var, status_file);
  dprintfx(D_COMMAND_TRACE, "ParallelMgr::buildHostList: Exiting\n");
  return RC_OK;
}

int ParallelMgr::prologsComplete() {
  if (!masterHere()) return setupComplete();
  Job::cursor_t c = nullptr;
  // The first step of the full job is preferred; the_step stands in when full_job is unset or
  // holds no step.
  Step* step = full_job ? full_job->getFirstJobStep(c) : nullptr;
  StepVars& vars = (step ? step : the_step)->getStepVars();
  if (!vars.flagIsSet(STEPVARS_FLAG_RESTART_FROM_CKPT) && vars.checkpoint() != StepVars::CHECKPOINT_NO) {
    // This node takes no checkpoints: there is no control file to write.
    dprintfx(D_ALWAYS, "%s The step asks for checkpoints; this node keeps no checkpoint control file.\n",
             Starter::step_id);
  }
  return runCheckPriv();
}

// READY is reported last, so whoever acts on it finds the socket already enabled. A failure of
// either step rejects the job step and returns RC_FAIL.
int ParallelMgr::setupComplete() {
  string m;
  if (the_step->getStepVars().flagIsSet(STEPVARS_FLAG_HALCYON_JOB)) cleanKpar();
  if (Starter::theStarter->enableBaseUnixSocket(m) == 1) {
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  if (status_mgr->setupComplete() != 0) {
    m = string::format("%s: Cannot send READY status to the startd, the job step will be rejected.\n", comp_name);
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  return RC_OK;
}

// Relies on the ended process being already out of process_list and off its task instance; if it
// were still counted, cleanup would be put off. With the master gone, a count of 2 leads to ending
// those two, and a count of 0 to cleanupJob.
int ParallelMgr::taskCompletes() {
  int count = process_list.size();
  if (masterHere()) {
    TaskInstance* master = master_task->taskInstance(0);
    if (master && master->process()) {
      dprintfx(D_TRANSACTION,
               "%s taskCompletes: master task has not completed, resetting task state (process count = %d).\n",
               Starter::step_id, count);
      readyTasks();
    } else if (count == 0) {
      dprintfx(D_TRANSACTION, "%s taskCompletes: master task and all other tasks have completed.\n",
               Starter::step_id);
      cleanupJob();
    } else {
      Timer::Status timer = exit_timer.status();
      // Signal 15 goes out only while the exit timer is neither running nor expired; otherwise
      // this call just leaves the remaining processes to end.
      if (timer != Timer::TIMER_ACTIVE && timer != Timer::EXPIRED) terminateProcesses(15);
      dprintfx(D_TRANSACTION,
               "%s taskCompletes: master task completed, waiting for all other tasks to terminate (process count = "
               "%d).\n",
               Starter::step_id, count);
    }
    return RC_OK;
  }
  Status* st = status_mgr->statusRec();
  // Without the master here, an empty process list does not mean the step is over, as further
  // tasks may still be requested. Cleanup needs a terminated state as well.
  if (st && st->isTerminated()) {
    if (count == 0) cleanupJob();
  } else {
    dprintfx(D_TRANSACTION,
             "%s taskCompletes: master task not running on this node, resetting task state (process count = %d).\n",
             Starter::step_id, count);
    readyTasks();
  }
  return RC_OK;
}

void ParallelMgr::readyTasks() { status_mgr->readyTasks(); }

void ParallelMgr::updateTaskPids(int* pids, int count) {
  // Resource sets are not made on this platform: nothing to attach.
  int next = 0;
  // Pids are given out in the order of the walk, pids[0] to the first instance. With count 2 and
  // three instances, the third keeps the pid it had.
  for_each_task_instance(the_step, [&](Node*, Task*, TaskInstance* ti) {
    if (next >= count) return true;
    ti->setPid(pids[next++]);
    return false;
  });
}

// Every setting other than CHECKPOINT_NO counts as "yes"; only then is the checkpoint file in the
// environment changed.
void ParallelMgr::setCkptVars() {
  bool no = the_step->getStepVars().checkpoint() == StepVars::CHECKPOINT_NO;
  if (!no) env.changeCkptFile(the_step);
  env.setCkptState(string(no ? "no" : "yes"));
}

void ParallelMgr::removeMachineFile(const char* caller) {
  // The path is worked out again rather than taken from _machineFileName, so removal does not
  // depend on buildHostList having run in this process.
  string path = machine_file::path(clusterSetting(CV_VarCvClusterExecuteDirectory), the_step->id());
  if (path.empty()) return;
  dprintfx(D_TRANSACTION, "%s: Removing machine file file: %s\n", caller, path.c_str());
  // A failed removal is only logged, so that the rest of the cleanup still runs.
  if (int err = machine_file::remove(path, file_uid, file_gid))
    dprintfx(D_ALWAYS, "%s Cannot remove the machine file %s. errno=%d [%s]\n", Starter::step_id, path.c_str(), err,
             strerror(err));
  _machineFileName = string();
}

void ParallelMgr::cleanupJob() {
  // The file's path is built from the_step, so this comes ahead of the base's cleanup.
  removeMachineFile(__PRETTY_FUNCTION__);
  JobMgr::cleanupJob();
}

void ParallelMgr::sendStartupMail() {
  // Null means there is no mail to send. Otherwise the Mailer belongs to this method, which
  // deletes it after sending.
  Mailer* mail = startupMailHeader();
  if (!mail) return;
  string exe = master_task ? master_task->taskVars().executable() : string();
  mail->append_line("%18s %s\n", "Executable:", exe.c_str());
  mail->append_line("%18s %s\n", "Job Step Type:", "Parallel");
  string master;
  if (master_task && master_task->taskInstanceCount() > 0) master = master_task->taskInstance(0)->machineName();
  mail->append_line("%18s %s\n", "Master node:", master.c_str());
  // Nodes are distinct names and tasks are all entries: a list of a, a, b is shown as 2 nodes and
  // 3 tasks.
  mail->append_line("%18s %d\n", "Number of Nodes:", machine_count(host_list));
  mail->append_line("%18s %d\n", "Number of Tasks:", host_list.size());
  mail->send();
  delete mail;
}

// Returns the started process, or null with errno telling why. ti may be null, and then the
// process is in process_list but tied to no instance.
TaskProcess* ParallelMgr::startTask(TaskInstance* ti, const string& command, int nfds, FileDesc** fds, char** envp,
                                    const string& user) {
  auto* p = new TaskProcess(StarterProcess::TASK, this, ti);
  p->task_cmd = command;
  // The owner's own command, run as the owner.
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()),
                  nullptr};
  if (p->setpenv(nullptr, nfds, fds, const_cast<char*>(user.c_str()), CV_SETPENV_TASK, envp, argv, false) != 0) {
    // Saved across the delete, which may change errno; runSlaveTask puts the value in its message.
    int err = errno;
    delete p;
    errno = err;
    return nullptr;
  }
  // Reached only after a successful start, so process_list, whose size the other methods test,
  // holds no process that failed to start.
  UiList<StarterProcess>::cursor_t c = nullptr;
  process_list.insert_first(p, c);
  if (ti) ti->process(p);
  return p;
}

// Serves one request in one of two orders. The task manager's command is acknowledged with 0 first
// and then sends only a command line; any other code sends a task id and a command line and is
// answered after both are read. Returns RC_OK only when a process was started.
int ParallelMgr::runSlaveTask(int fd, int code) {
  PassedConnection conn(fd);
  CvStream& s = conn.stream();
  Credential* cred = the_job->credential();
  string user = cred ? cred->userName() : string();
  string iwd = the_step->getStepVars().initial_dir;
  Status* st = status_mgr->statusRec();
  bool terminated = st && st->isTerminated();
  bool preempted = !terminated && st && st->state() == Status::STATE_PREEMPTED;
  if (terminated || preempted) {
    // The launcher's task manager (130) waits for the acknowledgement
    // before it sends a word: the answer takes its place. A task request
    // was sent whole after the execution daemon's acknowledgement; it is
    // read first, for a close with it unread would reset the connection
    // and could lose the answer.
    if (code != SpawnParallelTaskManagerCmd) {
      s.decode();
      s.skiprecord();
    }
    if (preempted)
      dprintfx(D_TRANSACTION, "ParallelMgr::runSlaveTask() state is PREEMPTED, returning ready_ack (-13).\n");
    conn.answer(terminated ? -8 : -13);
    return RC_FAIL;
  }
  // -1 stands for all tasks of the node. The task manager's request carries no id and keeps this
  // value; a task request may also send -1 itself.
  int task_id = -1;
  if (code == SpawnParallelTaskManagerCmd) {
    dprintfx(D_TRANSACTION, "%s The SpawnParallelTaskManagerCmd is received, No Need to receive task Id.\n",
             Starter::step_id);
    if (!conn.answer(0)) return RC_FAIL;
  }
  s.decode();
  if (code != SpawnParallelTaskManagerCmd && !s.route(task_id)) {
    dprintfx(D_ALWAYS, "%s Cannot receive task id to start parallel task.\n", Starter::step_id);
    return RC_FAIL;
  }
  string command;
  if (!s.route(command)) {
    dprintfx(D_ALWAYS, "%s Cannot receive command to start parallel task.\n", Starter::step_id);
    return RC_FAIL;
  }
  s.skiprecord();
  // 0 lets the start go ahead, -1 is an unknown task id, and -2 means no task is ready or this one
  // was already started. The task manager gets this as its second answer, after the earlier 0.
  int answer = 0;
  TaskInstance* ti = nullptr;
  if (task_id == -1) {
    ti = findTaskInstance(TaskInstance::STATE_READY);
    if (!ti) {
      dprintfx(D_ALWAYS, "%s Request to start all tasks failed, no tasks are in ready state.\n", Starter::step_id);
      answer = -2;
    }
  } else {
    ti = findTaskInstance(task_id);
    if (!ti) {
      dprintfx(D_ALWAYS, "%s Request to start task %d failed, task id not found.\n", Starter::step_id, task_id);
      answer = -1;
    } else if (ti->process() || ti->state() > TaskInstance::STATE_READY) {
      // Started on its own, or with the node's other tasks by the task
      // manager's one process (tied to the first of them only).
      dprintfx(D_ALWAYS, "%s Request to start task %d failed, process is already running for this task.\n",
               Starter::step_id, task_id);
      answer = -2;
    }
  }
  // The answer is a record of its own, out before the task can write a
  // byte to the connection.
  if (!conn.answer(answer) || answer != 0) return RC_FAIL;

  // The task's standard input is the connection; the starter's own copy
  // goes once the task has its.
  int kept = conn.release();
  // Taken before the allocation below can change errno. If release failed, /dev/null is not
  // opened, the start is skipped and this value is reported.
  int err = errno;
  auto* in = new FileDesc(kept);
  FileDesc* null = nullptr;
  if (kept >= 0 && !(null = FileDesc::open("/dev/null", O_RDWR))) err = errno;
  TaskProcess* p = nullptr;
  if (null) {
    // Output and error share the one /dev/null descriptor, so nothing the task prints there
    // reaches the connection.
    FileDesc* fds[3] = {in, null, null};
    env.setPwdVar(iwd);
    char** envp = env.getTaskEnv();
    p = startTask(ti, command, 3, fds, envp, user);
    // Read before freeEnv and the deletes, which may overwrite errno.
    err = errno;
    Environment::freeEnv(envp);
  }
  // Deleting a null pointer does nothing, so this also serves the path on which /dev/null was not
  // opened.
  delete null;
  delete in;
  if (!p) {
    // The requester has already been answered 0, so the failure can no longer be told on the
    // connection; the step is rejected instead.
    string m = dprintfToBuf(D_CATALOG, 20, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name,
                            "parallel task", err, strerror(err));
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  if (task_id == -1) {
    dprintfx(D_ALWAYS, "%s All parallel task started, command = %s (pid=%d process count=%d).\n", Starter::step_id,
             command.c_str(), p->getPid(), process_list.size());
    // The one process stands for all of the node's tasks, so all are reported as started; the
    // other branch reports ti alone.
    status_mgr->allTasksStarted();
  } else {
    dprintfx(D_ALWAYS, "%s Parallel task started, task id = %d, command = %s (pid=%d process count=%d).\n",
             Starter::step_id, task_id, command.c_str(), p->getPid(), process_list.size());
    status_mgr->taskStarted(ti);
  }
  return RC_OK;
}
