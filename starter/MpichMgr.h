// MpichMgr is the job manager of an MPICH parallel step and of every
// starter in recovery mode. It is a ParallelMgr that adds what the step
// needs across its nodes:
//  - the starter of the master task's node opens an internet listen socket
//    (the master listen socket), reports its port to the scheduling daemon
//    (MpichReadyCmd 164) and counts how every task of the step ended, its
//    own tasks directly and the other nodes' through SendTaskStatusCmd 168;
//  - the other nodes' starters learn the master starter's host and port
//    (SendMasterPortCmd 163, setMasterHostPort) and report each ended task
//    there;
//  - the MPICH launcher asks for each task over a connection the execution
//    daemon passes on (SpawnMpichParallelTaskCmd 167, runSlaveTask), with
//    the task's standard files on that connection or in the step's files;
//  - a task's abnormal end makes the master starter ask the scheduling
//    daemon to end the whole step (MpichTerminateStepCmd 166), once.
//
// The 167 exchange on the passed connection (the starter speaks first):
//   out: 1 when the master task runs here, 0 otherwise (-9 in its place on
//        a terminated step, then closed; a preempted step or another
//        command code is closed unanswered)
//   in:  the manager's pid (only after 1), the command line, the I/O flag
//   out: 0 the task starts, -7 no task of this node is ready; a record of
//        its own, sent before the task can write to the connection.
//
// The launcher's manager pid comes off the wire: when every task has ended
// normally it is signalled (18, then 15) with the job owner's identity
// only, so that it can never reach a process the owner could not signal.
//
// Ownership: as ParallelMgr; the master's machine record and queue are the
// manager's (owning handles), and so are the master listen socket's
// description (the listener itself is the starter's, open until the
// process ends) and the descriptor local_socket.
// Thread safety: as JobMgr: every operation runs under the starter's lock
// (taskExit and the passed connections for writing, the 163/168 handlers
// for reading; the two never overlap). A 168 report is kept and counted
// later under the lock for writing, since the step's orders, read-locked
// too, may run beside it: by a thread of its own, or, when none can be
// started, by the next pass under that lock that counts (a task's end here,
// the next report a thread takes). The sends to
// the scheduling daemon and to the master starter are synchronous and run
// as the product account, under that lock. Two 163s served at once
// replace the master's port, machine and queue one after the other.
// Failures: as JobMgr (stepError with STATE_REJECTED and the message).
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <vector>

#include "LockedDispatch.h"
#include "ParallelMgr.h"
#include "util/Ref.h"
#include "util/String.h"

class InetListenInfo;
class Machine;
class MachineQueue;
class OutboundTransAction;
class PassedConnection;
class TaskInstance;

class MpichMgr : public ParallelMgr {
 public:
  explicit MpichMgr(Job* job);
  ~MpichMgr() override;

  // The kind of manager: an MPICH parallel step (SerialMgr: 0).
  int jobType() override { return 2; }
  void sendStartupMail() override;
  // One task start request (167) on a passed connection, which the manager
  // takes over (closed, or kept as local_socket). RC_OK when a task was
  // started, RC_FAIL otherwise.
  int runSlaveTask(int fd, int code) override;
  // In the task's process: JobMgr's, then, for a task whose standard files
  // are the step's, the initial working directory and the files opened for
  // appending.
  void initTask() override;
  void taskExit(StarterProcess* p) override;
  void masterTaskExit(StarterProcess* p) override;
  // How a task of the step ended (status: a wait status), on the master
  // task's node: a normal end is counted, the last one completes the step;
  // any other end asks the scheduling daemon to remove the step. Called
  // outside a callback of the starter's lock (the report handler, which
  // holds it for reading), the report is kept and counted later under the
  // lock for writing, never on the calling thread: on a thread of its own,
  // or, when none can be started after a few tries (logged), by the next
  // task end here or the next report a thread takes. When the report kept
  // that way was the step's last, nothing counts it until one of those
  // comes (a task's or the step's limit, or an order).
  void processTaskStatus(unsigned int task_id, unsigned int status, string machine_name,
                         int limit_exceeded) override;
  // Asks the scheduling daemon to end the step with message; only the
  // first call sends.
  void removeStep(string message) override;
  // The master starter's host and port, its machine record and a new
  // queue to it (the one before is shut down).
  void setMasterHostPort(string host, int port) override;
  // The master task's standard files are opened for appending.
  int setupIO(StepVars& vars) override;
  // JobMgr's, then the master listen socket, its port to the scheduling
  // daemon and the step's old output and error files removed (as the
  // owner). RC_FAIL after rejecting the step.
  int masterSetup(CvMachine* schedd_machine) override;
  // ParallelMgr's, then the MPICH variables of the job's environment;
  // RC_OK in every case (a failure has already rejected the step).
  int setupComplete() override;
  void cleanupJob() override;
  void readyTasks() override;

  // Opens the master listen socket: its port, or -1.
  int setupListenSocket();
  void setupUserEnvironment();
  // Every task ended normally: the kept connection is closed and the
  // launcher's manager is told to end (as the owner).
  // REQUIRES: the starter's lock held for writing (the signals change the
  // calling thread's ids for their duration).
  void completeMpichStep();

  // The newest manager made (the MPICH handlers reach it through the
  // starter's job_mgr).
  static MpichMgr* theMpichMgr;

  int _masterListenPort = -1;
  InetListenInfo* _listenInfo = nullptr;
  int _completedTaskCount = 0;
  bool step_completed = false;
  int manager_pid = -1;
  Ref<Machine> master_machine;
  int local_socket = -1;
  bool task_stdio_to_files = false;
  bool step_term_sent_to_schedd = false;

 protected:
  // The seams to the outside (tests replace them). Each send waits for
  // its outcome and runs as the product account; t is the caller's.
  // The master listen socket opened for info: its port, or -1.
  virtual int openMasterListener(InetListenInfo* info);
  // To the job's scheduling daemon: nonzero when delivered.
  virtual int sendToSchedd(OutboundTransAction* t);
  // On the master starter's queue: nonzero when delivered.
  virtual int sendToMaster(OutboundTransAction* t);
  // Sends signal sig to target (a pid, or minus a process group) with the
  // job owner's identity; 0, or -1 with errno.
  virtual int signalAsOwner(pid_t target, int sig);
  // Hands a task report's counting to a thread of its own under the
  // starter's lock for writing: 0, or -1 when none could be started.
  virtual int postTaskReport(std::function<void()> count);
  // initTask's own part, in the new task's process: a task whose standard
  // files are the step's changes to the initial working directory and
  // opens them for appending (a failure is reported and ends the child).
  void initTaskFiles();
  // The master task's node's part of masterSetup: the master listen
  // socket, its port to the scheduling daemon, the step's old output and
  // error files removed with the owner's whole identity (in a child: the
  // starter's ids stay). RC_FAIL after rejecting the step.
  int masterListenSetup();
  // Reports the end of one of this node's tasks to the master starter;
  // a report of a signalled end that cannot be delivered removes the step.
  void sendTaskStatus(int task_id, int status, int limit_exceeded);

 private:
  // Starts the task of a 167 request for ti on conn; the process, or null.
  TaskProcess* startMpichTask(TaskInstance* ti, const string& command, int io_flag, PassedConnection& conn);
  // Removes the step's old output and error files as the owner; a file
  // the owner may not remove stays.
  void removeOldFiles();

  // One report of how a task ended, as processTaskStatus takes it.
  struct KeptReport {
    unsigned int task_id;
    unsigned int status;
    string machine_name;
    int limit_exceeded;
  };
  // Counts a report. REQUIRES: the starter's lock held for writing.
  void countTaskStatus(unsigned int task_id, unsigned int status, const string& machine_name,
                       int limit_exceeded);
  // Counts the kept reports in their order of arrival.
  // REQUIRES: the starter's lock held for writing.
  void countKeptReports();

  // The master starter's queue ("Master_Starter").
  Ref<MachineQueue> master_queue_;
  // Makes the replacement of the master's port, machine and queue by one
  // report of the port whole against another served at the same time.
  std::mutex master_mtx_;
  // Whether the task being started opens the step's files itself (read in
  // the new child by initTask).
  bool child_stdio_to_files_ = false;
  // The other nodes' reports not yet counted; kept_mtx_ is held only to
  // add one or to take them all, never while counting.
  std::mutex kept_mtx_;
  std::vector<KeptReport> kept_;
  // The other nodes' task reports, counted under the lock for writing.
  // Last, so that it is cancelled before anything its callbacks use goes.
  LockedDispatch task_reports_;
};
