#include "MpichMgr.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/Mailer.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "net/InetListenInfo.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "net/MachineQueue.h"
#include "MpichReadyOutboundTransaction.h"
#include "MpichTerminateStepOutboundTransaction.h"
#include "OwnerUnlink.h"
#include "PassedConnection.h"
#include "SendTaskStatusOutboundTransaction.h"
#include "Starter.h"
#include "StatusMgr.h"
#include "TaskProcess.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/Debug.h"

MpichMgr* MpichMgr::theMpichMgr = nullptr;

namespace {

constexpr char kLabel[] = "MpichMgr";
// How often a report is handed to a thread of its own before it is dropped.
constexpr int kReportPostTries = 5;

// The product account as the effective user for the scope, as the sends to
// the cluster's daemons need (their credential must name a daemon); the
// ids before come back afterwards.
class AsProductAccount {
 public:
  AsProductAccount() : uid_(geteuid()), gid_(getegid()) {
    Starter* st = Starter::theStarter;
    switched_ = st && st->productUid() != static_cast<uid_t>(-1) && uid_ != st->productUid() &&
                st->setCorvaUid() == 0;
  }
  ~AsProductAccount() {
    if (!switched_) return;
    if (seteuid(0) != 0 || setegid(gid_) != 0 || seteuid(uid_) != 0)
      dprintfx(D_ALWAYS, "%s Cannot restore the effective uid %d.\n", Starter::step_id,
               static_cast<int>(uid_));
  }
  AsProductAccount(const AsProductAccount&) = delete;
  AsProductAccount& operator=(const AsProductAccount&) = delete;

 private:
  uid_t uid_;
  gid_t gid_;
  bool switched_ = false;
};

// Sends sig to target with uid as the real and effective user of the
// calling thread, so that the kernel allows exactly what that user may
// signal: root's capabilities and root's real uid (which alone would let
// any root process be signalled) are out of the way. The raw system call
// changes the calling thread only (the C library's would change every
// thread of the process); root stays the saved uid, the way back. A
// process without root has no rights to lend and signals as itself.
// REQUIRES: the starter's lock held for writing, so that no other thread
// changes the process's ids meanwhile (the C library applies such a change
// to every thread, this one too, in the middle of the switch).
int kill_as(uid_t uid, pid_t target, int sig) {
  uid_t r = 0, e = 0, s = 0;
  if (getresuid(&r, &e, &s) != 0) return -1;
  if (r != 0 && e != 0 && s != 0) return kill(target, sig);
  // Back to the ids saved, from whatever step failed; only a failure of
  // that is logged, errno is the caller's.
  auto restore = [&] {
    int err = errno;
    if (syscall(SYS_setresuid, -1, 0, -1) != 0 || syscall(SYS_setresuid, r, e, s) != 0)
      dprintfx(D_ALWAYS, "%s Cannot restore the user ids %d/%d/%d of the starter. errno=%d [%s]\n",
               Starter::step_id, static_cast<int>(r), static_cast<int>(e), static_cast<int>(s), errno,
               strerror(errno));
    errno = err;
  };
  if (e != 0 && syscall(SYS_setresuid, -1, 0, -1) != 0) return -1;
  if (syscall(SYS_setresuid, uid, uid, 0) != 0) {
    // The effective uid may have been raised to root already.
    restore();
    return -1;
  }
  int rc = kill(target, sig);
  restore();
  return rc;
}

}  // namespace

MpichMgr::MpichMgr(Job* job) : ParallelMgr(job) {
  theMpichMgr = this;
}

MpichMgr::~MpichMgr() {
  if (theMpichMgr == this) theMpichMgr = nullptr;
  if (local_socket >= 0) close(local_socket);
  if (master_queue_) master_queue_->shutdown();
  delete _listenInfo;
}

// The 167 exchange (see the header).
int MpichMgr::runSlaveTask(int fd, int code) {
  PassedConnection conn(fd);
  Status* st = status_mgr->statusRec();
  if (st && st->state() == Status::STATE_PREEMPTED) {
    dprintfx(D_FULLDEBUG, "%s state is PREEMPTED, returning\n", __PRETTY_FUNCTION__);
    return RC_FAIL;
  }
  if (code != SpawnMpichParallelTaskCmd) {
    dprintfx(D_ALWAYS, "%s invalid command code is received .\n", Starter::step_id);
    return RC_FAIL;
  }
  if (st && st->isTerminated()) {
    // In place of the acknowledgement: the launcher takes a negative first
    // answer as final and sends nothing more.
    dprintfx(D_ALWAYS, "%s Request to start task failed, step is already terminated.\n", Starter::step_id);
    conn.answer(-9);
    return RC_FAIL;
  }
  bool master = masterHere();
  if (!conn.answer(master ? 1 : 0)) return RC_FAIL;
  CvStream& s = conn.stream();
  s.decode();
  int pid = -1;
  if (master && !s.route(pid)) {
    dprintfx(D_ALWAYS, "%s Cannot receive the Manager Pid .\n", Starter::step_id);
    return RC_FAIL;
  }
  string command;
  if (!s.route(command)) {
    dprintfx(D_ALWAYS, "%s Cannot receive command to start parallel task.\n", Starter::step_id);
    return RC_FAIL;
  }
  int io_flag = 0;
  if (!s.route(io_flag) || !s.skiprecord()) {
    dprintfx(D_ALWAYS, "%s Cannot receive IO flag to start parallel task.\n", Starter::step_id);
    return RC_FAIL;
  }
  if (master) manager_pid = pid;
  TaskInstance* ti = findTaskInstance(TaskInstance::STATE_READY);
  int answer = 0;
  if (!ti) {
    dprintfx(D_ALWAYS, "%s Request to start all tasks failed, no tasks are in ready state.\n",
             Starter::step_id);
    answer = -7;
  }
  // The answer is a record of its own and on the wire before the task can
  // write to the same connection.
  if (!conn.answer(answer) || answer != 0) return RC_FAIL;
  TaskProcess* tp = startMpichTask(ti, command, io_flag, conn);
  if (!tp) {
    int err = errno;
    string m = dprintfToBuf(D_CATALOG, 20, 18, "%s: Cannot fork process for %s. errno=%d [%s]\n", comp_name,
                            "parallel task", err, strerror(err));
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  if (io_flag == 0) {
    task_stdio_to_files = true;
    // The launcher's end stays open until every task has ended
    // (completeMpichStep); any other such connection closes now.
    if (master && local_socket < 0) local_socket = conn.release();
  }
  if (master)
    dprintfx(D_ALWAYS, "%s Mpich  parallel manager process Id = %d.\n", Starter::step_id, manager_pid);
  dprintfx(D_ALWAYS, "%s Mpich  parallel task started, command = %s (pid=%d process count=%d).\n",
           Starter::step_id, command.c_str(), tp->getPid(), process_list.size());
  status_mgr->mpichTaskStarted(ti);
  return RC_OK;
}

TaskProcess* MpichMgr::startMpichTask(TaskInstance* ti, const string& command, int io_flag,
                                      PassedConnection& conn) {
  Credential* cred = the_job->credential();
  string user = cred ? cred->userName() : string();
  env.setPwdVar(the_step->getStepVars().initial_dir);
  FileDesc* link = nullptr;
  FileDesc* fds[3] = {nullptr, nullptr, nullptr};
  int nfds = -1;
  if (io_flag != 0) {
    // The task's 0, 1 and 2 are the launcher's connection.
    link = new FileDesc(fcntl(conn.fd(), F_DUPFD_CLOEXEC, 3));
    if (link->fd() < 0) {
      int err = errno;
      delete link;
      errno = err;
      return nullptr;
    }
    fds[0] = fds[1] = fds[2] = link;
    nfds = 3;
  }
  char** envp = env.getTaskEnv();
  child_stdio_to_files_ = io_flag == 0;
  TaskProcess* tp = startTask(ti, command, nfds, fds, envp, user);
  int err = errno;
  child_stdio_to_files_ = false;
  delete link;
  Environment::freeEnv(envp);
  errno = err;
  return tp;
}

void MpichMgr::initTask() {
  JobMgr::initTask();
  initTaskFiles();
}

void MpichMgr::initTaskFiles() {
  if (child_stdio_to_files_) {
    StepVars& vars = the_step->getStepVars();
    if (chdir(vars.initial_dir.c_str()) != 0) {
      int err = errno;
      string m =
          dprintfToBuf(D_CATALOG, 1, 2, "%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n",
                       comp_name, "initial working", vars.initial_dir.c_str(), local_host_name().c_str(),
                       static_cast<int>(geteuid()), err, strerror(err));
      report(m);
    }
    setStdio(vars, APPEND_FILE);
  }
  step_completed = false;
}

int MpichMgr::setupIO(StepVars& vars) {
  setStdio(vars, APPEND_FILE);
  return RC_OK;
}

void MpichMgr::taskExit(StarterProcess* p) {
  countKeptReports();
  UiList<StarterProcess>::cursor_t c = nullptr;
  process_list.delete_elem(p, c);
  auto* tp = static_cast<TaskProcess*>(p);
  int task_id = tp->task_inst ? tp->task_inst->id() : -1;
  dprintfx(D_TRANSACTION, "%s: %s Task process (%d) exited, process_count=%d, task id=%d.\n",
           __PRETTY_FUNCTION__, Starter::step_id, p->getPid(), process_list.size(), task_id);
  if (process_list.size() == 0) exit_timer.cancel();
  status_mgr->taskCompleted(tp);
  Status* st = status_mgr->statusRec();
  bool terminated = st && st->isTerminated();
  int status = p->exitStatus();
  int limit = status_mgr->softLimitExceeded();
  if (!masterHere()) {
    if (terminated)
      dprintfx(D_FULLDEBUG, "%s: NOT sending completion status to master because step was terminated.\n",
               Starter::step_id);
    else
      sendTaskStatus(task_id, status, limit);
  } else if (!terminated) {
    dprintfx(D_FULLDEBUG, "%s: Calling processTaskStatus() for tasks exit on Master.\n", Starter::step_id);
    processTaskStatus(static_cast<unsigned>(task_id), static_cast<unsigned>(status), local_host_name(),
                      limit);
  }
  delete p;
  taskCompletes();
}

void MpichMgr::sendTaskStatus(int task_id, int status, int limit_exceeded) {
  if (!master_machine || !master_queue_) {
    dprintfx(D_ALWAYS, "%s: NOT sending completion status to master. The master machine is not set.\n",
             Starter::step_id);
    return;
  }
  Ref<SendTaskStatusOutboundTransaction> t(
      new SendTaskStatusOutboundTransaction(task_id, status, limit_exceeded), kLabel);
  sendToMaster(t.get());
  // The removal the transaction's last failed try asked for, here under
  // the starter's lock (the queue's thread cannot end the step).
  if (t->gave_up) removeOrder();
}

void MpichMgr::masterTaskExit(StarterProcess* p) {
  countKeptReports();
  UiList<StarterProcess>::cursor_t c = nullptr;
  process_list.delete_elem(p, c);
  dprintfx(D_TRANSACTION, "%s Task process (%d) exited, process_count=%d.\n", Starter::step_id, p->getPid(),
           process_list.size());
  if (process_list.size() == 0) exit_timer.cancel();
  status_mgr->masterTaskCompleted(static_cast<TaskProcess*>(p));
  int status = p->exitStatus();
  // Once every task has ended normally the launcher is told to end
  // (completeMpichStep): its signal is no failure of the step.
  if (step_completed && (status & 0x7f) != 0) status = 0;
  env.setMasterExitStatus(status, status_file);
  delete p;
  taskCompletes();
}

void MpichMgr::processTaskStatus(unsigned int task_id, unsigned int status, string machine_name,
                                 int limit_exceeded) {
  if (LockedDispatch::inCallback()) {
    countTaskStatus(task_id, status, machine_name, limit_exceeded);
    return;
  }
  // A report of another node's starter, served under the starter's lock
  // held for reading, where the step's orders may run at the same time on
  // another connection: it is kept, and counted under the lock for
  // writing, as a task's end here is, and never on this thread (the
  // counting may change the thread's ids and send as the product account).
  {
    std::lock_guard<std::mutex> g(kept_mtx_);
    kept_.push_back(KeptReport{task_id, status, machine_name, limit_exceeded});
  }
  // A thread that cannot be started now may be started a moment later.
  auto pause = std::chrono::milliseconds(10);
  for (int tries = 1;; ++tries) {
    if (postTaskReport([this] { countKeptReports(); }) == 0) return;
    if (tries == kReportPostTries || task_reports_.cancelled()) break;
    Thread::BlockingSection waiting;
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
  dprintfx(D_ALWAYS, "%s The status of task %d from %s cannot be counted now: it is kept for the next count.\n",
           Starter::step_id, static_cast<int>(task_id), machine_name.c_str());
}

void MpichMgr::countKeptReports() {
  std::vector<KeptReport> reports;
  {
    std::lock_guard<std::mutex> g(kept_mtx_);
    reports.swap(kept_);
  }
  for (const KeptReport& r : reports) countTaskStatus(r.task_id, r.status, r.machine_name, r.limit_exceeded);
}

void MpichMgr::countTaskStatus(unsigned int task_id, unsigned int status, const string& machine_name,
                               int limit_exceeded) {
  int id = static_cast<int>(task_id);
  int sig = status & 0x7f, core = (status & 0x80) ? 1 : 0, code = (status >> 8) & 0xff;
  const char* host = machine_name.c_str();
  dprintfx(D_TRANSACTION, "%s: %s Task (%d) exited on (%s), termsig = %d, coredump = %d, retcode = %d\n",
           __PRETTY_FUNCTION__, Starter::step_id, id, host, sig, core, code);
  bool normal = false;
  if (sig == 24) {
    dprintfx(D_TRANSACTION, "%s: The Task, %d, Limit exceeded.\n", Starter::step_id, id);
    if (limit_exceeded) {
      removeStep(dprintfToBuf(D_CATALOG, 20, 62,
                              "%s: The Task, %d, on node (%s) is terminated due to Limits exceeded.\n",
                              comp_name, id, host));
    } else {
      normal = true;
    }
  } else if (sig == 25) {
    dprintfx(D_TRANSACTION, "%s: The Task, %d, Size Limit exceeded.\n", Starter::step_id, id);
    normal = true;
  } else if (sig == 0) {
    normal = true;
  } else if (core) {
    removeStep(dprintfToBuf(D_CATALOG, 20, 64, "%s: The Task, %d,  on node (%s) core dumped.\n", comp_name,
                            id, host));
  } else {
    removeStep(dprintfToBuf(D_CATALOG, 20, 63,
                            "%s: The Task, %d,  on node (%s) is terminated with a signal %d.\n", comp_name,
                            id, host, sig));
  }
  if (!normal) return;
  dprintfx(D_TRANSACTION, "%s: The Task, %d, completed normally.\n", Starter::step_id, id);
  if (task_id < static_cast<unsigned>(exit_status_list.size())) exit_status_list[id] = status;
  if (++_completedTaskCount == _totalTaskCount) completeMpichStep();
}

void MpichMgr::completeMpichStep() {
  if (local_socket > 0) {
    close(local_socket);
    local_socket = -1;
  }
  if (task_stdio_to_files && manager_pid > 0) {
    pid_t target = getpgid(manager_pid) == manager_pid ? -manager_pid : manager_pid;
    for (int sig : {SIGCONT, SIGTERM}) {
      if (signalAsOwner(target, sig) != 0)
        dprintfx(D_ALWAYS,
                 "%s Cannot send signal %d to the parallel manager (%d) as the job's owner. errno=%d [%s]\n",
                 Starter::step_id, sig, static_cast<int>(target), errno, strerror(errno));
    }
  }
  task_stdio_to_files = false;
  _completedTaskCount = 0;
  step_completed = true;
}

int MpichMgr::signalAsOwner(pid_t target, int sig) {
  // The pid came from the launcher, a program of the owner's: the owner
  // may signal it, nobody else's process may be reached through it.
  Credential* cred = the_job ? the_job->credential() : nullptr;
  if (!cred || cred->_uid <= 0) {
    errno = EPERM;
    return -1;
  }
  return kill_as(cred->uid(), target, sig);
}

void MpichMgr::removeStep(string message) {
  if (step_term_sent_to_schedd) return;
  step_term_sent_to_schedd = true;
  Ref<MpichTerminateStepOutboundTransaction> t(
      new MpichTerminateStepOutboundTransaction(message, the_step->id()), kLabel);
  if (!sendToSchedd(t.get()))
    dprintfx(D_ALWAYS, "%s Cannot ask the schedd to end the step: %s", Starter::step_id, message.c_str());
}

void MpichMgr::setMasterHostPort(string host, int port) {
  Machine* m = host.empty() ? nullptr : Machine::makeMachine(host.c_str());
  Ref<Machine> machine(m, kLabel);
  Ref<MachineQueue> queue;
  if (m) {
    queue = Ref<MachineQueue>::adopt(new MachineQueue(host.c_str(), port, SockStream, AfInet), nullptr);
    queue->setMachine(m);
    queue->setRetryDelay(250, 1000);
    queue->setConnectTimeout(10000);
  }
  {
    // Two reports of the port may be served at once, both under the
    // starter's lock for reading; the sends that use the queue hold it for
    // writing and so never overlap this. Nothing in here waits or logs.
    std::lock_guard<std::mutex> g(master_mtx_);
    _masterListenPort = port;
    if (m) {
      master_machine.swap(machine);
      master_queue_.swap(queue);
    }
  }
  if (!m) {
    dprintfx(D_ALWAYS, "%s: Error while creating CvMachine for Master node.\n", __PRETTY_FUNCTION__);
    return;
  }
  // The queue replaced, if any.
  if (queue) queue->shutdown();
  dprintfx(D_TRANSACTION, "%s: Mpich Master Host Name is %s , master_port number %d.\n", __PRETTY_FUNCTION__,
           host.c_str(), port);
}

int MpichMgr::masterSetup(CvMachine* schedd_machine) {
  if (JobMgr::masterSetup(schedd_machine) == RC_FAIL) return RC_FAIL;
  // A top node of the step's tree may have been sent the master task
  // without running it: only the master task's node reports a port.
  if (!masterHere()) return RC_OK;
  return masterListenSetup();
}

int MpichMgr::masterListenSetup() {
  string m;
  int port = setupListenSocket();
  if (port < 0) {
    m = dprintfToBuf(D_CATALOG, 20, 32, "%s: Cannot setup Master listen Port.\n", comp_name);
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  _masterListenPort = port;
  Ref<MpichReadyOutboundTransaction> t(new MpichReadyOutboundTransaction(port, the_step->id()), kLabel);
  if (!sendToSchedd(t.get()) || (Starter::theStarter && Starter::theStarter->cmd_status != Starter::RC_OK)) {
    m = dprintfToBuf(D_CATALOG, 20, 32, "%s: Cannot send Master listen Port to the schedd.\n", comp_name);
    stepError(m, Status::STATE_REJECTED);
    return RC_FAIL;
  }
  dprintfx(D_TRANSACTION, "%s: Mpich Master Port is %d.\n", __PRETTY_FUNCTION__, port);
  // The tasks append to these files; what an earlier run of the step left
  // there goes first. The names are the owner's: removed as the owner.
  removeOldFiles();
  return RC_OK;
}

void MpichMgr::removeOldFiles() {
  StepVars& vars = the_step->getStepVars();
  const struct {
    const string& name;
    const char* what;
  } files[] = {{vars.output_file, "output"}, {vars.error_file, "error"}};
  std::vector<std::string> paths;
  std::vector<const char*> whats;
  for (const auto& f : files) {
    if (f.name.empty() || f.name == "/dev/null") continue;
    string path = f.name.c_str()[0] == '/' ? f.name : vars.initial_dir + "/" + f.name;
    dprintfx(D_FULLDEBUG, "%s: Remove the %s file (%s).\n", Starter::step_id, f.what, path.c_str());
    paths.emplace_back(path.c_str());
    whats.push_back(f.what);
  }
  if (paths.empty()) return;
  Credential* cred = the_job->credential();
  std::vector<OwnerUnlink::Outcome> outcomes;
  if (!cred || !OwnerUnlink::run(*cred, paths, outcomes)) {
    dprintfx(D_ALWAYS, "%s Cannot take the owner's identity: the old output and error files stay.\n",
             Starter::step_id);
    return;
  }
  for (size_t i = 0; i < paths.size(); ++i)
    if (outcomes[i] == OwnerUnlink::ABSENT)
      dprintfx(D_FULLDEBUG, "%s: The %s file (%s) does not exits.\n", Starter::step_id, whats[i],
               paths[i].c_str());
}

int MpichMgr::setupListenSocket() {
  delete _listenInfo;
  _listenInfo = new InetListenInfo(0);
  return openMasterListener(_listenInfo);
}

int MpichMgr::setupComplete() {
  ParallelMgr::setupComplete();
  setupUserEnvironment();
  return RC_OK;
}

void MpichMgr::setupUserEnvironment() {
  string total = string::format("CORVA_TOTAL_TASKS=%d", _totalTaskCount);
  env.addUserVar(&total, status_file);
  string comm = "CORVA_COMM_DIR=" + clusterSetting(CV_VarCommDirectory);
  env.addUserVar(&comm, status_file);
}

void MpichMgr::cleanupJob() {
  removeMachineFile(__PRETTY_FUNCTION__);
  ParallelMgr::cleanupJob();
}

void MpichMgr::readyTasks() {
  status_mgr->readyMpichTasks();
}

void MpichMgr::sendStartupMail() {
  Mailer* mail = startupMailHeader();
  if (!mail) return;
  string exe = master_task ? master_task->taskVars().executable() : string();
  mail->append_line("%18s %s\n", "Executable:", exe.c_str());
  mail->append_line("%18s %s\n", "Job Step Type:", "MPICH Parallel");
  mail->append_line("%18s %d\n", "Number of Tasks:", host_list.size());
  mail->append_line("%-30.30s\n", "Host Name:");
  mail->append_line("%-30.30s\n", "------------------------------");
  for (int i = 0; i < host_list.size(); ++i) mail->append_line("%-30s\n", host_list[i].c_str());
  mail->send();
  delete mail;
}

int MpichMgr::postTaskReport(std::function<void()> count) {
  return task_reports_.post(std::move(count));
}

int MpichMgr::openMasterListener(InetListenInfo* info) {
  return Starter::theStarter ? Starter::theStarter->enableMasterListenSocket(info) : -1;
}

int MpichMgr::sendToSchedd(OutboundTransAction* t) {
  if (!Starter::theStarter) return 0;
  // queueSchedd gives the reference it takes back; the caller's stays.
  return Starter::theStarter->queueSchedd(the_job->scheddHost(), t);
}

int MpichMgr::sendToMaster(OutboundTransAction* t) {
  if (!master_queue_) return 0;
  AsProductAccount as;
  if (!master_queue_->enQueue(t)) return 0;
  // Synchronous as every send of the starter: the transaction's outcome
  // is read afterwards.
  while (!master_queue_->drainQueue(60000)) {
  }
  return t->getStatus() != 0;
}
