// JobMgr runs one job step inside the starter: the setup road from the root
// check to the start of the master task, the child processes it starts on
// the way, and the failure report that ends the road (stepError). The
// starter makes exactly one manager of the class that fits the step
// (choose_job_mgr: SerialMgr for serial steps, ParallelMgr or MpichMgr for
// parallel ones) and calls runJob; a starter in recovery mode makes an
// MpichMgr and calls jobRecovery (JobMgrRecovery.cpp).
//
// Every program of the road runs as a child (StarterProcess); the road goes
// on when the child's exit reaches the manager (prologExit, uePrologExit,
// checkPrivExit). While the road runs at most one child lives, so those
// handlers take the newest entry of process_list.
//
// Ownership: the manager owns the job it was given (the_job), its status
// manager and its status file object; process records are deleted by their
// exit handlers.
// Thread safety: the starter works as one thread of control; every
// operation runs under the process's Configuration lock held for writing
// (command handlers, child exits, pipe reads and timers take it).
// Results: the road operations answer RC_OK (0) when they go on or wait for
// a child, RC_FAIL (1) when the step has failed and is being terminated.
#pragma once

#include "job/Status.h"
#include "sdo/FieldIdentifiers.h"
#include "job/TaskInstance.h"
#include "Environment.h"
#include "ExitTimerEvent.h"
#include "LockedDispatch.h"
#include "SshdCommand.h"
#include "StarterProcess.h"
#include "thread/Timer.h"
#include "util/UiList.h"
#include "util/String.h"
#include "util/SimpleVector.h"

class CvMachine;
class Job;
class Mailer;
class StatusFile;
class StatusMgr;
class Step;
class StepVars;
class Task;
class TaskProcess;

class JobMgr {
 public:
  enum return_code { RC_OK = 0, RC_FAIL = 1 };
  enum trunc_flag { DO_NOT_TRUNC_FILE = 0, TRUNC_FILE = 1, APPEND_FILE = 2 };

  explicit JobMgr(Job* job);
  virtual ~JobMgr();
  JobMgr(const JobMgr&) = delete;
  JobMgr& operator=(const JobMgr&) = delete;

  // The kind of manager (SerialMgr: 0).
  virtual int jobType() = 0;
  virtual void initiateExecOrder() {}
  virtual void sendStartupMail() {}
  virtual int runSlaveTask(int fd, int code);
  // Serves one request for the step's own ssh daemon on fd, a connection
  // handed over by the execution daemon (code 241); takes fd and closes it.
  // The answer is one int: the port the daemon listens on, -9 the step has
  // ended, -7 no task instance of this node is ready, -8 no port of the
  // cluster's list is free or the daemon's pid file did not appear within
  // about a second (the daemon then still runs as a task of the step). The
  // daemon runs as root from an argument vector, with a minimal
  // environment (SshdCommand). A daemon that cannot be forked rejects the
  // step and the connection is closed without an answer.
  // Answers what was sent, or -1 when nothing was.
  // REQUIRES: the starter's lock is held for writing; blocks it for the
  // pid file wait.
  virtual int runSSHD(int fd);
  virtual void cleanupStdErr();
  virtual void readPipeFromTask(TaskProcess*) {}
  virtual int hardLimitSignal() { return 9; }
  // In a child that cannot start its program: reports to the starter over
  // the unix socket at path and ends the child. Never returns.
  [[noreturn]] virtual void startupFailure(string& message, const char* path);
  // Fills host_list from the full job. RC_OK, or RC_FAIL with the text
  // the step is rejected with in failure; the caller rejects it (runJob
  // calls this inside a status file group, where no status may be sent).
  virtual int buildHostList(string& failure);
  // Child side of the master task and of a task (inside the new child).
  virtual void initMasterTask();
  virtual void initTask();
  virtual void taskExit(StarterProcess* p);
  virtual void masterTaskExit(StarterProcess* p);
  virtual void vacateOrder();
  virtual void removeOrder();
  virtual void rejectOrder(string& message);
  virtual void flushOrder();
  virtual void killOrder();
  virtual void suspendOrder();
  virtual void resumeOrder();
  virtual void completeOrder();
  virtual void updateTaskPids(int*, int) {}
  virtual void processTaskStatus(unsigned int, unsigned int, string, int) {}
  virtual void removeStep(string) {}
  // The first port of the cluster's sshd port list that nothing on this
  // machine holds (port_in_use); -8 when the list is empty or every port
  // is taken.
  virtual int findSSHDportToUse();
  virtual void setMasterHostPort(string, int) {}
  virtual int setupIO(StepVars& vars);
  virtual int getFullJob();
  virtual int prologsComplete();
  virtual int setupComplete();
  virtual int masterSetup(CvMachine* schedd_machine);
  virtual int taskCompletes();
  virtual int runMaster();
  virtual void terminateStep(int signal);
  virtual void terminateTasks(int signal);
  virtual void setCkptVars() {}
  virtual int setupTaskProcessAttrs();
  virtual void cleanupTaskProcessAttrs();
  virtual void cleanupJob();
  virtual void* setRestartData() { return nullptr; }

  // Starts the setup road (runJob) later, on a thread of its own under the
  // starter's lock, as a child's exit is handled: the road records each
  // child it starts before it lets the lock go, and an exit that reaches
  // the manager first would find no record (and no status).
  // caller_locked: the caller holds the lock for reading (a command
  // handler); false: it holds no lock.
  void start(bool caller_locked = false);

  // The setup road. REQUIRES: the starter's lock is held for writing.
  virtual int runJob();

  // A step this starter cannot run: rejected with message, later, the way start() runs the road.
  void rejectAtStart(const string& message, bool caller_locked = false);

  // Recovery mode: the step's earlier starter died. startRecovery runs
  // jobRecovery later under the starter's lock, as start() does runJob.
  // jobRecovery settles the step's final state (a pending step is rejected,
  // any other step not yet ended is vacated), runs the epilogs the status
  // file still marks as due and ends the step (cleanupJob); 0.
  // REQUIRES (jobRecovery): the starter's lock is held for writing.
  void startRecovery(bool caller_locked = false);
  int jobRecovery();
  int runProlog();
  int prologExit();
  int continueSetup();
  int runUeProlog();
  int uePrologExit();
  int runCheckPriv();
  int checkPrivExit();

  // The end of the road: epilogs and the step's end.
  int runEpilog();
  int epilogExit();
  int runUeEpilog();
  int ueEpilogExit();
  // The exit timer ran out: every child of the step is killed.
  void killStep();
  // Signals every child of the step but the tasks (prologs, privilege
  // check, epilogs) and arms the exit timer, then the tasks (terminateTasks).
  void terminateProcesses(int signal);
  // Sends signal to every live child's process group / to every one but the
  // task processes.
  void signalStep(int signal);
  void signalMaster(int signal);
  // The execution daemon rejects the step: ended in state with msg.
  void rejectjobStep(string& msg, Status::state_code state);
  // A limit of the step (numbered as the execution daemon reports it) ran
  // out: a soft one is recorded and signalled with 24, a hard one removes
  // the step.
  void softLimitExceeded(int limit_type);
  void hardLimitExceeded(int limit_type);
  // Stops the workload partitions a checkpoint/restart step leaves behind
  // (only with the partition clean-up program configured).
  void cleanKpar();

  // Records a step failure with the status manager and terminates the step
  // (step_error is set from then on).
  void stepError(string& message, Status::state_code state);
  // In the parent: a child reported that it could not start its program.
  void childStartupFailure(int pid, string& message);

  // Child-side initialisers (inside the new child, before its program).
  void initProlog();
  void initUeProlog();
  void initCheckPriv();
  void initEpilog();
  void initUeEpilog();
  void initSSHD();

  // The start-up mail's first lines; the caller appends, sends, deletes.
  Mailer* startupMailHeader();
  // The first task instance of the step placed on this machine with the
  // task id, or in the state; null when there is none. The step a node's
  // starter holds carries every instance of each of its nodes, those of the
  // node's other machines included.
  TaskInstance* findTaskInstance(int task_id);
  TaskInstance* findTaskInstance(TaskInstance::state_code state);
  // 0: no user is restricted here.
  int restricted_login(string&) { return 0; }

  // Child side of a task's start: limits and nice value, the umask of the
  // step, the standard files. A failure is reported (startupFailure).
  void setProcessLimits(StepVars& vars);
  void setLimit(class ProcessLimit& limit);
  // Sets the process umask from the step's umask text; false, with the
  // umask untouched, when the text is malformed (UmaskText.h).
  bool setUmask();
  // The refusal of a step whose umask text is malformed.
  string umaskRefusal();
  void setStdio(StepVars& vars, trunc_flag how);
  void openStd(int fd, const string& initial_dir, const string& file_name, int flags);
  // In the child: reports message to the starter and ends. Never returns.
  [[noreturn]] void report(string& message);
  // The step's end: the final status to the execution daemon and the
  // starter's exit.
  void stepComplete();

  // A text setting of the cluster configuration (empty without one).
  static const string& clusterSetting(CV_Specification id);

  StatusMgr* statusMgr() { return status_mgr; }
  Step* step() { return the_step; }
  Job* job() { return the_job; }
  Environment& environment() { return env; }
  UiList<StarterProcess>& processes() { return process_list; }

  Job* the_job = nullptr;
  Job* full_job = nullptr;
  Step* the_step = nullptr;
  StatusMgr* status_mgr = nullptr;
  StatusFile* status_file = nullptr;
  Task* master_task = nullptr;
  UiList<StarterProcess> process_list;
  // Machine name of each task id.
  Vector<string> host_list{0, 10};
  Environment env;
  string run_dir;
  string long_name;
  Timer exit_timer;
  ExitTimerEvent exit_timer_event;
  Timer ckpt_timer;
  CkptTimerEvent ckpt_timer_event;
  const char* comp_name = "";
  class PrologProcess* ue_prolog = nullptr;
  int ckpt_interval = 0;
  int ckpt_in_progress = 0;
  string message_buffer;
  // Set once stepError has ended the step: the road goes no further.
  bool step_error = false;
  // The ssh daemon runSSHD starts (SshdCommand::kProgram); tests point it
  // at a stand-in.
  string sshd_program{SshdCommand::kProgram};

 private:
  // Runs road (runJob or jobRecovery) on road_'s thread. When no thread can
  // be started it runs here, logged with what: under the lock taken here
  // when the caller holds none; as it is when the caller already holds it
  // (for writing: a callback; for reading: the lock is not recursive, so
  // waiting for it would wait on the caller itself).
  void startRoad(int (JobMgr::*road)(), const char* what, bool caller_locked);

  // Last, so that it is cancelled before anything the road uses goes.
  LockedDispatch road_;
};
