// StartdStep is the execution daemon's job step: the framework's Step with
// what the node keeps about it (its status on this machine, its status file,
// its starter's pid, its activity value). Installed as Step::_allocFcn, so
// that every step decoded in the daemon is one.
//
// This is the part of the node-side step that the start of a step needs:
// initialisation, acceptance of the start order (the status file), the
// start of its starter and its rejection, reported to the step's scheduling
// daemon; the step's status file records: the save at admission, the
// rebuild of the step from its file after a restart of the daemon, and the
// move of the status and usage files into the terminated directory; and
// the connection to its starter: the command-socket queue, the passing of
// an open connection, the ping and the fetch of a rebuilt step, and the
// recovery of a starter that is gone; the intake of the starter's status
// reports, the reaping of its process, the step's usage and end, and the
// reports to the scheduling daemon; the kill, vacate and reject orders, the
// run policy's periodic pass and the bookkeeping of the node tree's job
// commands; the usage samples, the CPU limits and the periodic accounting
// (StartdStepUsage.cpp, StartdStepCpuLimit.cpp, StartdStepAcctTotals.cpp),
// the action on an exceeded limit and the wall-clock watch
// (StartdStepLimits.cpp, StartdWallClock.cpp); the status roll-up of a
// node tree (StartdStepStatusRollup.cpp); the energy counters and the CPU
// frequency of a step that has the node to itself (its StepEnergy member).
// Suspend is not built here; preempt and resume are in
// StartdStepPreempt.cpp.
//
// Ownership: the step lives as long as its job is referenced; references on
// a step are references on its job (ref/unref below).
// Locks: stepLock ("Lock for Step %s") guards State, Flags, StarterPid and
// the status; Flags is changed only under it, but a few readers look at
// one mark without it (a rebuilt ended step, a recovery starter), so each
// of its reads and changes is atomic;
// statusLock ("statusLock for Status %s") is taken before the step lock;
// _usageLock ("cumulative usage lock for %s") guards the cumulative usages
// and is taken inside the step lock; _childrenStatusLock ("childrenStatusLock
// for Status %s") guards _expt_state, _send_status_hier and the status
// roll-up's cycle; it is taken
// inside the status lock and never while the step lock is held (a status
// sent under it may take the step lock).
#pragma once

#include <mutex>

#include "job/CvEnergyUtil.h"
#include "job/CvLimit.h"
#include <atomic>

#include "config/CvMachine.h"
#include "job/Rusage.h"
#include "job/Status.h"
#include "sdo/AttributedSet.h"
#include "job/Step.h"
#include "StepEnergy.h"
#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"
#include "util/Ref.h"
#include "util/String.h"

class Event;
class MachineQueue;
class OutboundTransAction;
class DispatchUsage;
class ProcessTableEntry;
class StatusFile;
class Timer;

class StartdStep : public Step {
 public:
  StartdStep();
  ~StartdStep() override;
  static Step* createStartdStep() { return new StartdStep; }

  // One reference on the step's job (label traced).
  void ref(const char* label);
  void unref(const char* label);

  // Finds this machine's Status in the step and sets the class, the task
  // count and the status file: 0, or 1 when the local machine is not in the
  // step.
  int initialize();
  // Creates the status file under the starter table lock: 1 new step, 2
  // already active here with the same dispatch time (or terminated), -1
  // active with another dispatch time (or its file does not say), 0 the
  // file cannot be written (files removed, the node drained).
  int accept_start_job_request();
  // 1 when the terminated directory holds a status file of this step id
  // with this step's dispatch time (the step already ended here).
  int alreadyTerminated();
  // Removes the step's status and usage files in the execute directory
  // and forgets both file objects.
  void delete_files();

  // Status file records. REQUIRES: the step lock is held, or the step is
  // not shared yet.
  // Writes the step's own records: STATUS_FILE_FAILURE (2) when one the
  // rebuild needs could not be written, else the last save's result.
  int saveToFile();
  // Writes the records the framework keeps for a step (its state and the
  // checkpoint records) as they stand: STATUS_FILE_OK or the failing save's
  // result.
  int saveFrameworkRecords();
  // Reads them back (status, then the step's records): 0, or the first
  // failing restore's result; the step is then incomplete and is not used.
  int restoreFromFile();
  // Rebuilds the step from the status file at file_name; dir holds its
  // usage file. True when the file was fully restored. The step must be
  // fresh (no job): it is given a job of its own here, which holds the
  // step; the caller's reference on the step is one on that job.
  bool reconstruct(char* file_name, char* dir);
  // Moves both files into the terminated directory (as the product
  // account) and forgets both objects; a file that is not there is
  // skipped, a failed rename is logged and leaves the file in place.
  void move_files();
  // Forgets both file objects; the files stay.
  void detachFiles();
  // Whether this node runs the step's master task (task id 0 for an
  // interactive step); computed once and kept in is_primary_node.
  int isPrimaryNode();
  // The CPU files of a checkpoint (StepCpuMapFiles.h) for the task
  // instances of the step's tasks other than the master, in the
  // checkpoint's current directory (ckptCurrentDir), as the job's owner.
  // The map file is written at the end of a checkpoint of a step whose
  // tasks are bound to CPUs, when it is not there yet (REQUIRES: the step
  // lock); the translation file before the starter of a restart from that
  // checkpoint is started. Failures are logged and leave no file.
  void createCpuAssignmentFile();
  void createCpuTranslationFile();
  // The step's checkpoint directory (relative to its initial directory
  // unless it begins with "/") followed by "/ckpt_current".
  string ckptCurrentDir();
  // Workload-manager hooks: no such manager on this platform.
  int createQLMClass(int) { return -1; }
  int deleteQLMClass() { return -1; }
  void stopQLMEnforcement() {}
  DispatchUsage* dispatchUsage() const { return _dispatch_usage.get(); }
  // True unless the step's Status on this machine may still run. The
  // starter's reports change that Status under the status lock: a caller
  // that holds neither the status lock nor a snapshot asks hasEnded, which
  // takes it (REQUIRES: not held).
  bool isTerminated();
  bool hasEnded() EXCLUDES(_statusLock);
  // Starts the step's starter: its pid when started, 0 when not (no
  // starter, or one whose pid or start time could not be recorded: the
  // node is drained and the caller rejects the step, whose starter stays
  // for the rejection order). REQUIRES: the step lock is held (the reaper
  // takes it before it reads StarterPid).
  int start_job() REQUIRES(step_lock);
  // Rejects the step with a reason code and an extra text; REQUIRES: no
  // step lock held by the caller.
  void rejectJob(int reason, const string& message) EXCLUDES(step_lock);
  // The text recorded for a reason code.
  static string rejectText(int reason, const string& message);

  // Rejects the step without its starter (the rejection order could not
  // be delivered): the starter gets SIGTERM, the Status STATE_REJECTED with
  // "<machine>: <errmsg>", and the status is reported. Takes the status
  // lock, then the step lock; REQUIRES: neither is held.
  void rejectByDaemon(const string& errmsg) EXCLUDES(_statusLock, step_lock);
  // Kills the step: status 1 is an orderly kill (the starter removes the
  // step: SIGINT), anything else a forced one (SIGQUIT); with sig the
  // starter gets a signal order that delivers *sig to the step first.
  // Without a starter the step is rejected ("Job step killed prior to
  // starting."). Takes the step lock itself; REQUIRES: it is not held.
  void kill_job(int status, int* sig) EXCLUDES(step_lock);
  // Rejects the step with a reason code and an extra text: with a starter
  // the starter is told (RejectJobCmd), without one, or when the step has
  // ended already, the status is made final here and reported. Takes the
  // status lock, then the step lock; REQUIRES: neither is held.
  void doRejectJob(int reason, const string& message) EXCLUDES(_statusLock, step_lock);
  // Applies the node's run policy to the step at time now: 1 when the
  // starter table must kill (Flags 0x800: a vacated step whose KILL holds)
  // or vacate (0x1000: a suspended one whose VACATE holds) it, else 0; a
  // running step whose SUSPEND holds is suspended, a suspended one whose
  // CONTINUE holds resumed (StartdRunPolicy.h). An expression that cannot
  // be evaluated throws a CvError* ("Can't evaluate machine boolean ...").
  // A removed step (activity 4) left more than 240 seconds is forced:
  // SIGKILL to its starter and to the process groups of the starter's
  // descendants. REQUIRES: the step lock is held.
  int evaluate_situation(class StartdMachine* machine, time_t now) REQUIRES(step_lock);
  // Sends sig to every process group (and process) below the starter,
  // found in the process table under startd_proc_root(): the step's tasks
  // run in groups of their own, which outlive a starter that is killed.
  // The daemon's own group is never signalled. Answers the number of
  // processes found. REQUIRES: the step lock is held.
  int signal_starter_descendants(int sig) REQUIRES(step_lock);
  void childrenStatusLock(const char* caller) ACQUIRE(_childrenStatusLock);
  void childrenStatusUnLock(const char* caller) RELEASE(_childrenStatusLock);
  void statusLock(const char* caller) ACQUIRE(_statusLock);
  void statusUnLock(const char* caller) RELEASE(_statusLock);

  // Vacates the step: with a starter, its activity becomes vacated (8) and
  // the starter gets sig, or the signal in *result carried by a signal
  // order; without one a step not yet ended becomes STATE_VACATED and is
  // reported. Takes the step lock itself; REQUIRES: it is not held.
  void vacate_order(int sig, int* result);
  // Signals the starter, when there is one.
  void kill_starter(int sig);
  // Hands an order to the step's starter queue (its command socket,
  // created on first use); the queue owns t. 0 without a starter.
  int enQueue(OutboundTransAction* t);

  // CPU step limits and periodic accounting -------------------------------
  //
  // The step's CPU limits are its task CPU limit (job_cpu_limit) scaled to
  // the tasks it runs here; a limit counts as set from 1 to INT64_MAX - 1.
  //
  // limit for one task on this node, or for a negative limit or INT64_MAX;
  // else limit x _taskcount, INT64_MAX when the product does not fit.
  int64_t limitsFactor(int64_t limit) const;
  // 1 when the hard or the soft CPU step limit is set, else 0.
  int jobLimits() const;
  // The CPU seconds the step's dispatch usage records: user plus system
  // seconds plus the further seconds count kept with them, and one more
  // when the two microsecond parts add up to a second; 0 without a usage.
  int64_t cpuSecondsUsed() const;
  // Acts once in the step's life on each CPU limit the used seconds have
  // reached (equal counts): the hard limit first (Flags 0x40, limit type
  // 0 "task cpu hard"), then the soft one (0x20, type 1 "task cpu soft"),
  // through redline_cpu. Answers 0. REQUIRES: the step lock, not the
  // status lock (redline_cpu may report the step under it).
  int job_limit_check() REQUIRES(step_lock) EXCLUDES(_statusLock);
  // The periodic accounting of a step still running here that reports to
  // its scheduling daemon (no purge command): its usage file is written;
  // a step without a place in a node tree (no parent, or a top node without
  // children) has its totals queued to the scheduling daemon (AcctUpdateCmd
  // 60; logged when the job names no scheduling daemon) and answers null.
  // A step of a tree answers a copy of the local Status carrying a copy of
  // its dispatch usage, for the caller to roll up with acctUpTheTree once
  // it has let the step lock go. REQUIRES: the step lock.
  [[nodiscard]] Ref<Status> send_acct_totals() REQUIRES(step_lock);
  // ------------------------------------------------------------------------

  // Accounting roll-up of a node tree (StartdStepAcctRollup.cpp) -----------
  //
  // One accounting cycle at a time: the accounting of this node and of
  // each direct child (all_children[1.._children]) is collected in
  // children_acct_status, one entry per machine, the local machine first,
  // each entry's Status with a dispatch usage of its own. The cycle opens
  // with the first counted report (acct_reported_children is -1 while no
  // cycle counts), counts each node once (acct_children_names) and, when
  // local and every child are in, sends the whole list (HierarchicalAcctCmd
  // 160) to the scheduling daemon from a top node (level 0, or no place in
  // a tree) and for a COMPLETED batch step at level 1, else to the parent,
  // and clears the cycle whatever became of the send. A child that the
  // scheduling daemon names failed counts as reported in every cycle until
  // the failed list is cleared. There is no time-out: a cycle whose reports
  // never complete stays open.
  //
  // Locks: all of it runs under the children status lock (write), which is
  // never taken while the step lock is held; the send takes the step lock
  // inside it for a moment (the state), and a message that no queue takes is
  // destroyed under it. Callers hold a reference on the step.
  //
  // Takes the local accounting (s with its dispatch usage, copied) and sends
  // the cycle when that completes it.
  void updateHierarchicalAcct(Status& s) REQUIRES(_childrenStatusLock) EXCLUDES(step_lock);
  // A direct child's accounting (HierarchicalAcctCmd 160): every pair of
  // list for a machine below this node is taken (a machine already held
  // takes the newer values; its Status's dispatch usage is shared), others
  // are logged and left; child is counted once per cycle and the cycle sent
  // when that completes it. prefix starts the log lines. REQUIRES: child is
  // one of the step's direct children (isTreeChild).
  void acctFromChild(const char* prefix, const string& child, AttributedSetX<CvMachine, Status>& list)
      REQUIRES(_childrenStatusLock) EXCLUDES(step_lock);
  // Sends the cycle (every pair, each with a copy of its dispatch usage)
  // and clears it; logged when the destination is unknown.
  void sendHierarchicalAcct() REQUIRES(_childrenStatusLock) EXCLUDES(step_lock);
  // Ends the cycle without sending; the failed children stay.
  void clearHierarchicalAcct() REQUIRES(_childrenStatusLock);
  // Nonzero when name was counted in this cycle.
  int findAcctChild(const string& name) REQUIRES(_childrenStatusLock);
  // A direct child named failed by the scheduling daemon: counted as
  // reported in this cycle, when one counts and the child is not counted
  // yet (sending when that completes it), and in every cycle that opens
  // until clearAcctFailedChildren. Names that are not direct children are
  // ignored.
  void markAcctChildFailed(const string& name) REQUIRES(_childrenStatusLock) EXCLUDES(step_lock);
  // Forgets the failed children (the status roll-up clears its own list).
  void clearAcctFailedChildren() REQUIRES(_childrenStatusLock);
  // Whether name is one of the step's direct children in its tree, and
  // whether it is any node below this one (all_children[1..]); by machine
  // name. The tree is set before the step is shared and never changes.
  bool isTreeChild(const string& name) const;
  bool isBelowInTree(const string& name) const;
  // The tree branch of the periodic accounting: takes the children status
  // lock and records local (send_acct_totals' copy) as this node's
  // accounting. REQUIRES: no lock of the step held.
  void acctUpTheTree(Status& local) EXCLUDES(step_lock, _childrenStatusLock);

  AttributedSetX<CvMachine, Status> children_acct_status GUARDED_BY(_childrenStatusLock);
  int acct_reported_children GUARDED_BY(_childrenStatusLock) = -1;
  Vector<string> acct_children_names GUARDED_BY(_childrenStatusLock){0, 5};
  Vector<string> acct_failed_children GUARDED_BY(_childrenStatusLock){0, 5};
  // ------------------------------------------------------------------------

  // The starter's command socket, "<comm>/.<pid>_startd_sun": built from
  // StarterPid (realStarterUnixPath: from real_StarterPid) by the first
  // call of either and kept, until a recovery starter takes over.
  const char* starterUnixPath();
  const char* realStarterUnixPath();
  // The step's queue to its starter's command socket, made on first use;
  // the step holds one reference. realUnixStreamQueue drops the queue and
  // makes one for the real starter's socket. REQUIRES: the step lock.
  MachineQueue* unixStreamQueue();
  MachineQueue* realUnixStreamQueue();
  // A connection to the starter's descriptor-passing socket
  // "<comm>/.<pid>_pos_sun", or null (logged; errno kept) when the starter
  // does not listen or no socket could be made. The caller deletes it.
  class CvSocket* contact_starter();
  // Hands the connection under stream to the starter, preceded by the
  // 4-byte code. The daemon's copy of the descriptor is closed on every
  // path; failures are logged and nothing is answered on the stream.
  void pass_open_socket(class CvStream& stream, int code);
  // Asks the starter for the step's job (SendJobStepCmd) and waits until
  // the exchange has ended: the job's step takes this record's place in
  // the starter table, or, when the starter cannot be reached, this record
  // goes into the table and is ended by failedRecovery. REQUIRES: no lock
  // of the step held, not on the queue's own thread.
  void fetchJob() EXCLUDES(step_lock);
  // Pings the starter (PingCmd) and waits until the ping has ended; the
  // ping passes the status on or recovers the starter. REQUIRES: as above.
  void queueDeferredStatus() EXCLUDES(step_lock);
  // Starts a recovery starter for a step that lost its own (once: Flags
  // 0x4000 marks the attempt). REQUIRES: the shutdown lock shared and the
  // step lock held, the daemon not shutting down, the step not terminated.
  void recover_starter() REQUIRES(step_lock);
  // Ends a step that can neither be rebuilt nor reached: STATE_VACATED
  // with a fixed message, reported on. REQUIRES: no lock of the step held.
  void failedRecovery() EXCLUDES(step_lock);
  // Status intake and the step's end (the starter's JobStatusCmd, the
  // reaper). The usage members below are described with the members.
  //
  // Acts on a status just read into _status from the starter, whose state
  // before the report was previous: entering or leaving STATE_PREEMPTED
  // marks the step preempted or not in the starter table; the status is
  // passed on and the activity follows it; a terminated status adds its
  // usages into the cumulative totals and lets the step die. REQUIRES: the
  // status lock is held, not the step lock.
  void receive_status(Status::state_code previous) REQUIRES(_statusLock) EXCLUDES(step_lock);
  // Writes the status as it stands to the status file (state, exit
  // status, start time and, with_usage, the cumulative usages of an ended
  // step), so that a restarted daemon rebuilds the step in the state it
  // was last told. A running step's usage records are left to its
  // starter. A failed write is logged; the step goes on. REQUIRES: the
  // step lock, not the usage lock.
  void keepStatusRecords(bool with_usage) REQUIRES(step_lock);
  // Passes the status on this machine on: a READY after a RUNNING is not
  // passed on; a READY waits while the node's network tables are not
  // loaded (processReadyStatus). A step without a place in a node tree (no
  // parent, or a top node without children) reports straight to the
  // scheduling daemon; a node of a tree sends the change up the tree when
  // the rules of StatusRouteRules.h say so (its accounting first when its
  // report ends the step), else straight to the scheduling daemon (with a
  // barrier message first for a COMPLETED under the complete-status
  // barrier). Takes the children status lock for the choice.
  // REQUIRES: the status lock is held, not the step lock.
  void processStatus() REQUIRES(_statusLock) EXCLUDES(step_lock);
  // Holds a READY back until the network tables are loaded: with ready the
  // starter's READY (passed on at once when the tables are loaded, else
  // remembered in _can_send_ready), without it the tables' load, which
  // passes a remembered READY on. REQUIRES: as above.
  void processReadyStatus(bool ready) REQUIRES(_statusLock) EXCLUDES(step_lock);
  // Whether the node's network tables for the step are loaded. This node
  // loads none, so always; the network-table code is to call
  // processReadyStatus(false) once it has loaded them.
  bool networkTablesLoaded() const { return true; }
  // A READY held for the network tables (under the status lock).
  int _can_send_ready GUARDED_BY(_statusLock) = 0;
  // Queues the status (and, when this node reports it, the accounting)
  // for the scheduling daemon; a terminated step leaves the starter table
  // and sends an open roll-up cycle to the scheduling daemon, a rebuilt one
  // held for a collection leaves the Hic table. Takes the children status
  // lock for the cycle. REQUIRES: as above.
  void processStatusAlways() REQUIRES(_statusLock) EXCLUDES(step_lock);
  // The node-side consequences of a new state (activity, run count, an
  // early machine update). REQUIRES: the status lock and the step lock.
  void handle_state_change(Status::state_code state) REQUIRES(_statusLock, step_lock);
  // Sets the activity code and stamps StateTimer and the local machine's
  // change time. REQUIRES: the step lock.
  void change_state(int activity) REQUIRES(step_lock);
  // A status left behind by a starter that died: PENDING and READY become
  // REJECTED; SOME_RUNNING, RUNNING and PREEMPTED become VACATED (a
  // preempted step unmarked in the starter table first), with the message
  // "Starter terminated abnormally without reporting status."; other
  // states stay. REQUIRES: the step lock.
  void validateStatus() REQUIRES(step_lock);

  // The starter process ended with the wait status: logged; a step not yet
  // terminated has its starter recovered, or, after a recovery starter,
  // its status made final from the status file and the step dies.
  // REQUIRES: no lock of the step held.
  void reaper(int status) EXCLUDES(_statusLock, step_lock);
  // The step's end here: its usage settled, its last accounting event
  // recorded, its status passed on. The caller has written the final
  // status records (keepStatusRecords). REQUIRES: the status lock, not the
  // step lock.
  void step_dies() REQUIRES(_statusLock) EXCLUDES(step_lock);
  // Settles the dispatch usage against the snapshot and the cumulative
  // totals before the step dies: the larger step user time wins, a tie
  // keeps the dispatch usage. REQUIRES: the step lock.
  void set_best_usage() REQUIRES(step_lock);
  // Takes the usage snapshot (kill, vacate and CPU-limit orders); 0.
  // REQUIRES: the step lock.
  int save_usage() REQUIRES(step_lock);
  // Records the final accounting event, named by the local state, into the
  // dispatch usage. REQUIRES: the step lock.
  void last_acct_event() REQUIRES(step_lock);
  // The accounting of a report that ends the step (or of a rebuilt step
  // held for a collection), sent up the tree ahead of its status by the
  // intake. REQUIRES: the children status lock.
  void accountingUpTheTree() REQUIRES(_childrenStatusLock) EXCLUDES(step_lock);
  // A copy of the local Status with a copy of its dispatch usage, for the
  // accounting roll-up (null without a Status). REQUIRES: the step lock.
  Ref<Status> localAcctCopy() REQUIRES(step_lock);
  DispatchUsage* usageSnapshot() const { return _usage_snapshot.get(); }
  // The cumulative usage lock ("cumulative usage lock for %s"), taken
  // inside the step lock; UsageGuard (StartdLockGuards.h) takes it for a
  // scope.
  void usageLock(bool write, const char* caller);
  void usageUnLock(const char* caller);

  // Limits (CPU and wall clock) -------------------------------------------
  //
  // Acts on an exceeded limit of one of six types: 0 hard / 1 soft task
  // CPU, 2 hard / 3 soft wall clock, 4 hard / 5 soft checkpoint time;
  // limit_name and limit_value are for the log, limit is the exceeded
  // limit as the starter is to be told it. With a starter: the usage
  // snapshot is taken (types 0 and 2 also mark the step signalled, Flags
  // 0x100) and the starter gets a JobLimit order (type 5 instead aborts the
  // checkpoint through the master of the machine that ordered it). Without
  // one a step not yet ended becomes STATE_REMOVED and is reported at once:
  // the step lock is given up for the report (under the status lock) and
  // taken back before the return. REQUIRES: the step lock, not the status
  // lock.
  void redline_cpu(int limit_type, const char* limit_name, int64_t limit_value, const CvLimit& limit)
      REQUIRES(step_lock) EXCLUDES(_statusLock);
  // Starts the wall-clock watch on the step's primary node, for the soft
  // and then the hard wall-clock limit of the step's variables (a negative
  // limit is none): a timer armed for the limit and a thread
  // "StartdStep::waitForWallClock" that tells the central manager
  // (StepLimitCmd) when it expires. A limit whose timer exists already is
  // left alone. Called when the step enters the starter table.
  void setupWallClock() EXCLUDES(step_lock);
  // The body of a wall-clock thread: argv holds the step, the limit type
  // (3 soft, 2 hard), the timer and the event, and is deleted here. The
  // thread holds no step and no lock while it waits; it owns the timer and
  // the event and deletes both once the step's destructor posts the event
  // with a code above 0.
  static void waitForWallClock(int argc, char** argv);
  // Lengthens the wall-clock limits by inc_sec seconds: the hard one when
  // inc_hard, the soft one when inc_soft, in the step's variables, and
  // each one's timer while it has a second or more left. Primary node
  // only. Takes the step lock; REQUIRES: it is not held.
  void adjustWallClock(int64_t inc_sec, int inc_hard, int inc_soft) EXCLUDES(step_lock);
  // Hold (ignore) or re-arm (monitor) the wall-clock timers while the step
  // does not run, so that the time does not count. Primary node only (0
  // elsewhere). Answers the seconds of a limit already used: the hard
  // one's when its timer was held or re-armed, else the soft one's on the
  // same condition, else 0.
  // REQUIRES: the step lock.
  int64_t ignoreWallClock() REQUIRES(step_lock);
  int64_t monitorWallClock() REQUIRES(step_lock);
  // The timers (null until set up; 0 soft, 1 hard), for the tests.
  Timer* wallClockTimer(int hard);
  // ------------------------------------------------------------------------
  // Preempt and resume (StartdStepPreempt.cpp) -----------------------------
  //
  // A preempted step's processes are frozen in its freezer group, its
  // wall-clock timers are held and its starter is told (JobPreemptCmd 95);
  // a resume thaws them, re-arms the timers and tells the starter
  // (JobResumeCmd 96). The node has no switch tables: there are no adapter
  // windows to disable, so a stopped step always keeps its adapter
  // resources. A preempt that comes while the step's status is still
  // STATE_PENDING is held (_pending_preempt) and carried out when the
  // status reaches STATE_READY; a resume before that only cancels it.
  // Everything here REQUIRES the step lock.
  enum rc_stop_resume { SUCCESS = 0, FAIL_WIN = 1, FAIL_KE = 2, STEP_TERMINATED = 3 };
  // Freezes the step and holds its timers; the argument has no effect.
  rc_stop_resume stop(int) REQUIRES(step_lock);
  // Thaws a stopped step and re-arms its timers; SUCCESS when not stopped,
  // STEP_TERMINATED for a step that has ended.
  rc_stop_resume resume() REQUIRES(step_lock);
  // 0 stopped (or held as pending); 1 ending, not preemptable, process
  // tracking off (nothing is stopped or sent then), or the stop failed.
  // The order to the starter is queued whatever stop answered.
  int preempt() REQUIRES(step_lock);
  // 0 resumed, a cancelled pending preempt, or a step that ended meanwhile;
  // 1 ending, not preemptable, or the resume failed (no order sent then).
  int unpreempt() REQUIRES(step_lock);
  // Freezes the starter's group: 0, or -1 when two tries failed.
  int suspend_job() REQUIRES(step_lock);
  // Freezes a step whose stop found it being terminated.
  void stopStepProcesses() REQUIRES(step_lock);
  // Logs the outcome of a stop or resume for this step.
  void explainStopResumeRC(rc_stop_resume rc);
  // The machine policy's hold and continuation of the step: SIGUSR1 (or
  // SIGCONT) to its starter, which does the rest, and the activity state
  // SUSPENDED (or RUNNING). Without a starter process they only log.
  void suspend_order() REQUIRES(step_lock);
  void resume_order() REQUIRES(step_lock);
  // Mail the administrators that the last stop (_stop_rc) or resume
  // (_resume_rc) of this step failed, with the tail of the daemon's log.
  void stopErrorMail() REQUIRES(step_lock);
  void resumeErrorMail() REQUIRES(step_lock);
  // True while the step's status may still run and its activity is not
  // rejected, removed, vacated, completed or terminating.
  bool isPreemptable();
  int _stopped = 0;
  int _needs_to_be_stopped = 0;
  bool _holds_adapter_resources = true;
  rc_stop_resume _stop_rc = SUCCESS;
  rc_stop_resume _resume_rc = SUCCESS;
  int _pending_preempt = 0;
  int time_slice_counter = 0;
  // ------------------------------------------------------------------------
  // Usage sampling from the process table.
  //
  // Takes one usage sample from node, the process-table entry of the
  // step's starter: the starter's own usage and the job's (its waited-for
  // children and every live descendant) go into the dispatch usage under
  // the event code and name; with detailed accounting a named event is
  // recorded with them (a periodic sample, event 0 without a name, only
  // refreshes the totals). Nothing once a kill, vacate or limit signal has
  // been sent (Flags 0x100). REQUIRES: the step lock, and the process
  // table's lock held by the caller that walked the table.
  void calc_job_usage(int event, char* event_name, ProcessTableEntry* node) REQUIRES(step_lock);

  void stepLock(const char* caller) ACQUIRE(step_lock);
  void stepUnLock(const char* caller) RELEASE(step_lock);

  int StarterPid = 0;
  // The starter's own pid when a wrapper program runs it, and the forked
  // pid that it replaced.
  int real_StarterPid = 0;
  int saved_StarterPid = 0;
  string starter_unix_path;
  // The step's level in its node tree: 0 at the top, -1 while the step has
  // no place in a tree (a direct start order).
  int _level = -1;
  int State = 1;
  std::atomic<int> Flags{0};
  string class_name;
  int StateTimer = 0;
  // Time of the "started" accounting event (start_job).
  int startTime = 0;
  int PendingStateTimer = 0;
  int _taskcount = 1;
  // --- Run policy counters (StarterTableRunpolicy.cpp) ---
  // Whether the step's tasks are counted in the run policy's starters in
  // use now (entered and not preempted), so that a removal or a preemption
  // takes them off once. Under the local machine's record lock.
  bool runpolicy_counted = false;
  // ------------------------------------------------------------------------
  // The energy counters and the CPU frequency of a step that has the node
  // to itself (StepEnergy.h): start_job and unpreempt set the frequency,
  // receive_status measures the end, with the step lock and the status
  // write lock held through the bounded wait for the counter file;
  // step_dies restores the frequency of a measured step that ended
  // without its final status. REQUIRES the step lock.
  StepEnergy energy{*this};
  Status* _status = nullptr;
  // The step's status file (owned).
  StatusFile* status_file = nullptr;
  // The job owner's identity, and the step's CPU limits as enforced here.
  unsigned _uid = static_cast<unsigned>(-1);
  string _uname;
  int64_t hard_cpu_step_limit = -1;
  int64_t soft_cpu_step_limit = -1;
  int ckpt_return_code = 0;
  int ckpt_end_time = 0;
  // -1 still to be computed, 0 no, 1 yes (isPrimaryNode).
  int is_primary_node = -1;
  int adapter_preemptable = 0;
  // The step's node tree seen from here.
  string _parent_node;
  int _children = 0;
  Vector<string> all_children{0, 5};
  Status::state_code _hstate = Status::STATE_UNINITIALIZED;
  // A purge command that waits for the step's status on a port of its own
  // (-1: none; the status then goes to the job's scheduling daemon).
  string purge_command_host;
  int purge_command_port = -1;
  int run_count = 0;
  // The pid of the last starter that ended (StarterPid is cleared by the
  // reaper), for the merge of its logs when the final status has gone.
  int ended_StarterPid = 0;
  // The pid whose private logs were merged into the starter log (under the
  // step lock): every status sent after the step ended would merge again,
  // and a merge waits up to a second for a log that is long gone.
  int merged_StarterPid = 0;
  // The step's and the starter's usage as the starter reported it with its
  // terminated statuses; guarded by _usageLock.
  Rusage step_usage_cumulative GUARDED_BY(_usageLock);
  Rusage starter_usage_cumulative GUARDED_BY(_usageLock);
  Semaphore step_lock;
  Semaphore _statusLock;
  Semaphore _usageLock;
  // The hierarchical job commands' bookkeeping ("childrenStatusLock for
  // Status %s", taken inside the status lock or the step lock).
  Semaphore _childrenStatusLock;
  Status::state_code _expt_state = Status::STATE_UNINITIALIZED;
  int _send_status_hier = 0;

  // --- Status roll-up of the node tree (StartdStepStatusRollup.cpp) ------
  //
  // A cycle collects one state change of the step from this node and from
  // each direct child (_children of them, named in all_children[1..]) and
  // sends it up in one HierarchicalStatusCmd (158): to the parent execution
  // daemon, or to the scheduling daemon at the top, for a forced send, and
  // at level 1 for a COMPLETED batch step. A cycle is open exactly while
  // _hstate is not STATE_UNINITIALIZED; opening it writes _hstate to the
  // status file (HIERARCHICAL_STATUS) and takes one reference on the job,
  // which its close drops. It is complete when reported_children reaches
  // _children: the count starts at -1, so it takes this node's report and
  // one from each child in any order; children the scheduling daemon names
  // failed count as reported. A top node's COMPLETED of a batch step waits
  // for no child: its children send theirs to the scheduling daemon. Every
  // close sets the count back to -1 and forgets the names that reported, so
  // that the next cycle counts afresh.
  // The step's pending-transaction timer sends an incomplete cycle to the
  // scheduling daemon after the configured wait
  // (Startd::hierarchical_status_wait); each cycle has a number of its own,
  // so that a time-out armed for one cycle never sends the next.
  //
  // Everything here REQUIRES _childrenStatusLock (taken inside the status
  // lock, never while the step lock is held). The sends and closes may drop
  // the table's and the cycle's references on the step: every caller holds
  // a reference of its own for the call.
  //
  // The local machine's new Status: recorded first in children_status, the
  // cycle opened when none is, the time-out armed, this node counted once;
  // the cycle is sent when complete (a leaf under the READY or COMPLETED
  // barrier waits for the barrier to open), at once while the daemon shuts
  // down (to the scheduling daemon).
  void updateHierarchicalStatus(Status& s) REQUIRES(_childrenStatusLock);
  // A direct child's report: every pair (in order; a machine without a
  // Status, or one that is not below this node, is skipped) goes into
  // children_status, the cycle opened in the
  // first pair's state when none is; the child counts once, its usages
  // (given for a finished step only) adding to the children's totals, and
  // the cycle is sent when complete, else its time-out armed again. A
  // repeat is logged and counts nothing. False when the opened cycle's
  // record could not be written (the pairs are taken all the same), and
  // for a step whose final report has gone (hier_final_sent: nothing taken).
  // prefix starts the log lines.
  bool takeChildReport(const string& child, AttributedSetX<CvMachine, Status>& pairs, const Rusage* step_usage,
                       const Rusage* starter_usage, const char* prefix) REQUIRES(_childrenStatusLock);
  // Sends the cycle's pairs (158) and closes the cycle, whatever became of
  // the send (an unknown destination is logged). Nothing without an open
  // cycle. A step that ended here (not rebuilt) and whose own report is in
  // the cycle leaves the starter table first; a rebuilt one held for a
  // collection leaves the Hic table.
  void sendHierarchicalStatus(bool to_schedd) REQUIRES(_childrenStatusLock);
  // The pending-transaction timer's action for the cycle it was armed in:
  // the cycle goes to the scheduling daemon when it is still open, else
  // nothing. Takes the status lock and the children lock itself.
  void hierarchicalStatusTimedOut(unsigned cycle) EXCLUDES(_statusLock, _childrenStatusLock, step_lock);
  // Opens a cycle in state: _hstate, the status file's record (false when
  // the step's file is there and could not be written), the job reference,
  // the failed children counted.
  bool openHierarchicalCycle(Status::state_code state) REQUIRES(_childrenStatusLock);
  // Closes the cycle's state without a send: the count back to -1, the
  // names that reported forgotten, _hstate and _expt_state
  // STATE_UNINITIALIZED, _send_status_hier 0, the time-out stopped, the
  // status file record set back. The job reference stays (see
  // releaseHierarchicalCycle).
  void resetHierarchicalStatus() REQUIRES(_childrenStatusLock);
  // Drops the job reference of the cycle just closed, when it holds one.
  void releaseHierarchicalCycle() REQUIRES(_childrenStatusLock);
  // Forgets the failed children and closes an open cycle (reset, reference
  // dropped); the collected pairs stay. Called by the job commands before
  // they act.
  void cleanHierarchicalStatus() REQUIRES(_childrenStatusLock);
  // Asks the nodes below this one to report the step again (the starter's
  // ping after a restart, a terminated step rebuilt from its file): an open
  // cycle is closed as cleanHierarchicalStatus closes it (the pairs and the
  // failed children stay), and a verify order (VerifyJobCmd 55) for the
  // step goes down this node's part of the tree on a thread of its own, so
  // that every node below reports again. 1 when the order went out (the
  // caller's own report then goes into the cycle the children open); 0 when
  // no cycle was open, when the node has no child or when the order could
  // not be sent. Either way the caller passes the step's status on.
  int reCollectHierStatus() REQUIRES(_childrenStatusLock);
  // Counts the step's direct children named in failed as reported in the
  // open cycle (or in the next one), sending a cycle they complete.
  void anyChildrenFailed(Vector<string>& failed) REQUIRES(_childrenStatusLock);
  // True when node has not reported in this cycle.
  bool newStatusUpdate(const string& node) REQUIRES(_childrenStatusLock);
  void addReportedChild(const string& node) REQUIRES(_childrenStatusLock);
  void clearReportedChildren() REQUIRES(_childrenStatusLock);
  void allChildren(const Vector<string>& names) REQUIRES(_childrenStatusLock);
  // Whether node is one of this node's direct children (all_children[1..
  // _children], compared as machine names): only they report to it.
  bool isDirectChild(const string& node) REQUIRES(_childrenStatusLock);
  // Whether the cycle is complete: every direct child counted (reported or
  // named failed) besides this node, or, when childrenSendToSchedd, this
  // node's own report in.
  bool hierarchicalCycleComplete() REQUIRES(_childrenStatusLock);
  // Whether this node's children send the state it now reports straight to
  // the scheduling daemon: a top node (level 0) with children whose own
  // Status is COMPLETED in a batch step; its children, at level 1, send
  // that COMPLETED there themselves (sendHierarchicalStatus). Reads the
  // step's status: the caller holds the status lock too.
  bool childrenSendToSchedd() REQUIRES(_childrenStatusLock);
  // Arms the time-out for the open cycle with the configured wait, logged
  // (after prefix when given); answers the seconds.
  int armHierarchicalTimer(const char* prefix) REQUIRES(_childrenStatusLock);
  // Adds a finished child's cumulative usages to the children's totals
  // (usage lock, taken here).
  void addChildUsages(const Rusage& step_usage, const Rusage& starter_usage);
  AttributedSetX<CvMachine, Status> children_status GUARDED_BY(_childrenStatusLock);
  int reported_children GUARDED_BY(_childrenStatusLock) = -1;
  Vector<string> reported_children_names GUARDED_BY(_childrenStatusLock){0, 5};
  Vector<string> failed_children_names GUARDED_BY(_childrenStatusLock){0, 5};
  // The number of the open (or last) cycle.
  unsigned hier_cycle GUARDED_BY(_childrenStatusLock) = 0;
  // Whether the open cycle holds its job reference: a cycle rebuilt from
  // the status file after a restart holds none.
  bool hier_cycle_ref GUARDED_BY(_childrenStatusLock) = false;
  // Set when the step's final report has left the starter or Hic table:
  // no cycle opens on it again (a child's late report is answered -1 and
  // goes to the scheduling daemon), for nothing would send or close it.
  bool hier_final_sent GUARDED_BY(_childrenStatusLock) = false;
  // The cumulative usages that finished children reported with their
  // cycles, kept apart from this node's own (which settle its dispatch
  // usage) and sent with them (txCumulativeUsages sends the sums).
  // Guarded by _usageLock; not kept in the status file.
  Rusage children_step_usage_cumulative GUARDED_BY(_usageLock);
  Rusage children_starter_usage_cumulative GUARDED_BY(_usageLock);
  // ------------------------------------------------------------------------

  // --- Active starters, timers and checkpoint queues ---
  // The step's place in the starter table's active-starter count: raised
  // for its starter (spawned, recovered, fetched back or answering a ping)
  // and lowered when that starter ends before the step, or when the report
  // of the step's final status goes; each only once, so that a step that
  // never had a starter (refused at admission) lowers nobody's count.
  // Thread-safe.
  void countActiveStarter();
  void uncountActiveStarter();
  std::atomic<bool> active_counted{false};
  // Resends the hierarchical status while the step waits for its
  // children's reports (owned; armed by the roll-up, stopped when the step
  // goes). Its step id is set by initialize.
  class PendingTxTimer* pending_tx_timer = nullptr;
  // Due times of the step's job on the starter table's checkpoint queues,
  // seconds of the time of day; set before the job is queued.
  // Read by the queues' ordering on their own threads, hence atomic.
  std::atomic<int> ckpt_interval_time{0};
  std::atomic<int> ckpt_soft_limit_time{0};
  std::atomic<int> ckpt_hard_limit_time{0};

 private:
  // Limits (CPU and wall clock) -------------------------------------------
  // The wall-clock timers and the events they post, index 0 soft and 1
  // hard: made by setupWallClock, owned by their threads from then on
  // (the destructor posts each event with 1 and the thread deletes both).
  // _wall_clock_lock guards the pointers.
  std::mutex _wall_clock_lock;
  Timer* _wall_clock_timer[2] = {nullptr, nullptr};
  Event* _wall_clock_event[2] = {nullptr, nullptr};
  // Holds (hold) or re-arms the soft then the hard timer; answers the used
  // seconds as ignoreWallClock says.
  int64_t holdWallClock(bool hold) REQUIRES(step_lock);
  // ------------------------------------------------------------------------

  // One reference; the usage file hangs off it (usage_file, owned here).
  Ref<DispatchUsage> _dispatch_usage;
  // The usages as they were when a kill, vacate or limit order struck
  // (made by the first save_usage; one reference).
  Ref<DispatchUsage> _usage_snapshot;
  Ref<MachineQueue> starter_unix_stream_queue;
  // Runs change() under the status lock and then the step lock, both traced
  // as caller; when it answers true the status is reported after the step
  // lock is let go, still under the status lock. REQUIRES: neither lock is
  // held.
  template <class Change>
  void changeStatus(const char* caller, Change change);
};
