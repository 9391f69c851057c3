// StatusMgr is the starter's one owner of what the rest of the system learns
// about its step: the step's state and its task instances' states on this
// node, the messages and usage carried in the step's Status for the local
// machine, the records of the step's status file that let a recovery starter
// finish the step (RUN_EPILOG, RUN_UE_EPILOG, SWITCH_TABLE, WINDOW,
// FREE_RSET, RSET_LIST, SCHEDD_HOST), and the status reports to the
// execution daemon (StarterStatusOutboundTransaction, JobStatusCmd).
// The job manager and the order handlers never change a state themselves:
// they call the operations below at each event of the step's life.
//
// While the step is preempted every state change is only recorded in
// previous_state; stepUnpreempt, stepTerminated and stepComplete put it back.
//
// Ownership: the job manager makes one per step and deletes it. The step,
// the status file and the job manager are the caller's; the Status belongs
// to the step's machine set (status_rec only points at it).
// Thread safety: the starter works as one thread of control; every operation
// runs on it, so nothing here is locked.
// Failures: the report operations answer 1 when the report could not be
// delivered to the execution daemon, else 0; restore answers 1 at the first
// record that cannot be read; status-file writes are not retried.
#pragma once

#include "job/Status.h"
#include "job/TaskInstance.h"
#include "spool/StatusFile.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class Environment;
class JobMgr;
class StarterProcess;
class Step;
class TaskProcess;

class StatusMgr {
 public:
  enum prolog_state { NO_PROGRAM = 0, STARTUP_FAILURE = 1, PROGRAM_COMPLETED = 2 };

  StatusMgr(Step* step, StatusFile* file, JobMgr* mgr);
  ~StatusMgr() = default;
  StatusMgr(const StatusMgr&) = delete;
  StatusMgr& operator=(const StatusMgr&) = delete;

  // The local machine's Status of the step (made, with the local machine,
  // when the step lists no machine yet); null when the step is not on this
  // machine.
  Status* statusRec();
  // Binds the status file to the Status and makes every task instance
  // pending.
  void stepInitialization();
  // Reads the epilog, switch-table and resource-set records back: 0, or 1
  // at the first read that fails.
  int restore();
  // Records the scheduling daemon the job's spool moved to; the status
  // file's save result (non-zero: failure).
  int saveScheddHost(string* host);

  // Before the prolog / user environment prolog: the epilog must run.
  void prologProcessingStarted() { runEpilog(1); }
  void uePrologProcessingStarted() { runUeEpilog(1); }
  // Set the flag and write its record.
  void runEpilog(int value);
  void runUeEpilog(int value);

  // The prolog / user environment prolog ended: true when the step goes on;
  // otherwise the step is removed with a message (or an order had already
  // ended it).
  bool prologComplete(StarterProcess* process, Environment* env);
  bool uePrologComplete(StarterProcess* process, Environment* env);
  // The epilog / user epilog ended (null: none is configured). The step
  // state is not changed.
  void epilogComplete(StarterProcess* process);
  void ueEpilogComplete(StarterProcess* process);
  // The epilog / user epilog could not be started.
  void epilogComplete(string& message);
  void ueEpilogComplete(string& message);
  // A child could not be started: the state to end the step with
  // (STATE_REJECTED, STATE_REMOVED), or STATE_COMPLETED when the step is not
  // to be ended for it (epilogs).
  Status::state_code processStartupFailed(StarterProcess* process, string& message);
  // A soft limit was exceeded while count step processes were alive.
  void softLimitExceeded(string& message, int count);

  // All set-up is done: the step and its tasks are ready and the execution
  // daemon is told. 1 when the report could not be delivered.
  int setupComplete();
  // The master task started: taskStarted, then the start-up mail when the
  // step's notification asks for it.
  void masterRunning(TaskInstance* ti);
  void taskStarted(TaskInstance* ti);
  void mpichTaskStarted(TaskInstance* ti);
  // One process was started for every ready task instance.
  void allTasksStarted();
  // A parallel / MPICH task ended while the master task goes on.
  void readyTasks();
  void readyMpichTasks();

  // A task process other than the master task's / the master task's process
  // ended: its instance (and for the master the step) gets its end state
  // and message. No report: the step's end follows the epilogs.
  void taskCompleted(TaskProcess* process);
  void masterTaskCompleted(TaskProcess* process);

  void stepSuspended();
  void stepResumed();
  void stepPreempt();
  void stepUnpreempt();
  // The step ends in state s (its task instances in the matching state); no
  // report. The second form also records message as an error.
  void stepTerminated(Status::state_code s);
  void stepTerminated(string& message, Status::state_code s);
  // The step is over: the final report, always sent. 1 when it could not be
  // delivered.
  int stepComplete();
  // Queues one report; 1 when it could not be delivered.
  int sendStatusStartd();

  void changeStepState(Status::state_code s);
  void changeTaskState(TaskInstance* ti, TaskInstance::state_code s);
  void setTasksStatus(TaskInstance::state_code s);

  // Resource sets were allocated for the step's tasks under these names.
  void rsetAllocated(string names);
  const string& rsetList() const { return rset_list; }

  prolog_state prologRan() const { return prolog_ran; }
  prolog_state uePrologRan() const { return ue_prolog_ran; }
  int prologExitStatus() const { return prolog_exit_status; }
  int uePrologExitStatus() const { return ue_prolog_exit_status; }
  int runEpilog() const { return run_epilog; }
  int runUeEpilog() const { return run_ue_epilog; }
  int unloadSwitchTable() const { return unload_switch_table; }
  int freeRSets() const { return free_rsets; }
  SimpleVector<StatusFile::_adapter_window>& windowList() { return window_list; }
  int tasksStarted() const { return tasks_started; }
  void softLimitExceeded(int value) { soft_limit_exceeded = value; }
  int softLimitExceeded() const { return soft_limit_exceeded; }
  void credentialError(int value) { credential_error = value; }
  int credentialError() const { return credential_error; }
  // Sets credential_error and records message as an error.
  void credentialError(string& message);
  void flushPending(int value) { flush_pending = value; }
  int flushPending() const { return flush_pending; }

  prolog_state prolog_ran = NO_PROGRAM;
  prolog_state ue_prolog_ran = NO_PROGRAM;
  int prolog_exit_status = 0;
  int ue_prolog_exit_status = 0;
  int run_epilog = 0;
  int run_ue_epilog = 0;
  int unload_switch_table = 0;
  int free_rsets = 0;
  int tasks_started = 0;
  int soft_limit_exceeded = 0;
  int credential_error = 0;
  Step* the_step = nullptr;
  Status* status_rec = nullptr;
  Status::state_code previous_state = Status::STATE_IDLE;
  StatusFile* status_file = nullptr;
  JobMgr* job_mgr = nullptr;
  int ckpt_process_running = 0;
  int local_ckpt_term_started = 0;
  int ckpt_soft_limit_exceeded = 0;
  int ckpt_hard_limit_exceeded = 0;
  int flush_pending = 0;
  SimpleVector<StatusFile::_adapter_window> window_list{0, 5};
  SimpleVector<int> adapter_window_list{0, 5};
  string rset_list;

 private:
  // The end of a prolog of either kind; user is set for the user prolog.
  bool prologEnded(StarterProcess* process, Environment* env, bool user);
  void epilogEnded(StarterProcess* process, bool user);
  // Counts ti as started and makes it run; the step takes the state that
  // follows (RUNNING, or SOME_RUNNING while another instance does not run),
  // left in now. Whether the step state changed (false without a status
  // record or ti).
  bool startTask(TaskInstance* ti, Status::state_code& now);
  // Makes ended instances ready again; unless the step has ended, it takes
  // RUNNING when all instances run, READY when all are ready, else
  // SOME_RUNNING (for an MPICH step: stays as it is), and a change is
  // reported.
  void readyEndedTasks(bool mpich);
  // The common end of a task process; master is set for the master task.
  void taskEnded(TaskProcess* process, bool master);
  // One report unless the step is preempted: 1 when it was not delivered.
  int reportUnlessPreempted();
  const char* programName() const;
};
