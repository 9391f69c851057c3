// ParallelMgr is the job manager of a parallel step on one of its nodes.
// Its setup road is JobMgr's with these differences: the full job (every
// node's machines and tasks) comes from the scheduling daemon on a top node
// of the step's node tree and on the node of the master task; the host file
// "<execute directory>/<step id>.machinefile" lists one machine per task
// (CORVA_HOSTFILE in the job's environment); the road ends in READY. The
// master task is started only when the scheduling daemon orders it
// (InitiateExecCmd, initiateExecOrder), on the node that holds it; the step
// ends once the master task and every other task of the node have ended.
// The tasks that the step's launcher asks for come over connections that
// the execution daemon passes on (runSlaveTask): one request each, answered
// on the connection, the task's standard input being that connection.
//
// "The master task runs here" means the master task's first instance is on
// this machine: a top node of the tree that is not that machine may still
// have been sent the master task, and it must neither start nor wait for it.
//
// Ownership: as JobMgr; a full job fetched from the scheduling daemon is
// the manager's own (one reference, released by the destructor).
// Thread safety: as JobMgr: every operation runs under the starter's lock,
// the road, child exits and the launcher's requests (runSlaveTask, served
// on the descriptor-passing socket) holding it for writing, the orders
// (such as initiateExecOrder) for reading, so the two never overlap.
// Failures: as JobMgr (stepError with STATE_REJECTED and the message).
#pragma once

#include <sys/types.h>

#include "JobMgr.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class FileDesc;

class ParallelMgr : public JobMgr {
 public:
  explicit ParallelMgr(Job* job);
  ~ParallelMgr() override;

  // The kind of manager: a parallel step (SerialMgr: 0).
  int jobType() override { return 1; }
  // The scheduling daemon's order to start the master task: obeyed only
  // while the step is READY with no process alive (and the master task is
  // on this node), never by a starter in recovery mode; otherwise logged
  // and ignored.
  void initiateExecOrder() override;
  void sendStartupMail() override;
  // One request of the step's launcher on a connection the execution
  // daemon passed on (code 130: every task of this node; 76 or 167: the
  // task id the request names, -1 for every task). The manager owns fd and
  // closes it; the started task keeps its own copy as its standard input.
  // 130 is acknowledged with 0 before its command is read; a task request
  // is read first. Answers on the connection, each a record of its own and
  // out before the task can write: 0 started, -1 no such task id here, -2
  // no task ready or the task already runs, -8 the step is terminated, -13
  // it is preempted (both in place of 130's acknowledgement; a task request
  // is read before them). A connection that breaks or times out (10 s) is
  // closed unanswered. RC_OK when a task was started, RC_FAIL otherwise (a
  // task that cannot be started after the answer rejects the step).
  int runSlaveTask(int fd, int code) override;
  int hardLimitSignal() override { return 15; }
  // JobMgr's host list, written to the host file; RC_FAIL, with the open
  // failure's text in failure, when the file cannot be written (the caller
  // rejects the step).
  int buildHostList(string& failure) override;
  // A suspend order changes nothing on a parallel step.
  void suspendOrder() override {}
  void updateTaskPids(int* pids, int count) override;
  // 1 (the step is being rejected) when the full job cannot be fetched.
  int getFullJob() override;
  int prologsComplete() override;
  // Opens the descriptor-passing socket and reports READY.
  int setupComplete() override;
  int taskCompletes() override;
  void setCkptVars() override;
  // Removes the host file, then JobMgr's end of the step.
  void cleanupJob() override;
  // The step's task instances on this node go back to ready.
  virtual void readyTasks();

  // Whether the master task's first instance is on this machine.
  bool masterHere();
  // The host file's path, built again from the step id (a recovery
  // starter's manager removes what the dead starter wrote), then removed;
  // the log line names caller (cleanupJob's full name).
  void removeMachineFile(const char* caller);

  // One exit status per entry of the host list.
  Vector<unsigned int> exit_status_list{0, 10};
  // The number of entries of the host list.
  int _totalTaskCount = 0;
  // The host file's path ("" until the host list is built).
  string _machineFileName;
  // The identity the host file is written and removed with: the product
  // account's, the execute directory's owner.
  uid_t file_uid;
  gid_t file_gid;

 protected:
  // Starts a task process (TASK) for ti that runs command through
  // "/bin/sh -c" as user, in setpenv's parallel task mode: fds[0 .. nfds)
  // become its descriptors 0, 1, ... (nfds -1: none handed over), envp is
  // its environment. The descriptors and envp stay the caller's (the start
  // copies what it needs). Started: the record is first in process_list,
  // ti refers to it (when given), and it is answered. Not started: the
  // record is deleted and the answer is null, with errno the failed
  // fork's, for the caller's "Cannot fork" text.
  TaskProcess* startTask(TaskInstance* ti, const string& command, int nfds, FileDesc** fds, char** envp,
                         const string& user);

 private:
  // The full job when fetched from the scheduling daemon (else null).
  Job* fetched_job_ = nullptr;
  // The step id the fetch asks for (the transaction keeps a pointer).
  string fetch_step_id_;
};
