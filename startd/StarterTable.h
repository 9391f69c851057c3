// StarterTable is the execution daemon's register of the job steps that run
// on its node (the Startd member Starters): admission of a step with the
// reason codes it is rejected with, entry into the table, look-ups by step
// id and starter pid, and the end of a starter.
//
// Ownership: a step in the table holds one reference on its job; every
// look-up answers the step with one more reference, which the caller drops
// (rel_ref on the step's job).
// Locks: the table lock ("Lock for starter table", the object's own
// semaphore) guards table and Global_Status and
// is a leaf: no other lock is taken while it is held. The run policy's
// counters are kept under the machine's record lock (below). The machine state
// lock ("machine state lock") serialises the node-wide orders suspend,
// resume, flush, drain and vacateAll, each holding it for the whole order;
// it is taken before any step lock and never under the table lock, the
// process table lock, a step's locks or the pre-started starters' lists
// lock (its holder waits for all of these), and after the Configuration
// lock where a handler holds that. A framework Semaphore, so that a waiter
// gives up the thread control. hic_lock is held
// shared by the local start of a step and exclusive by the node tree's job
// commands while they look their step up, so that they never see a step
// half admitted.
#pragma once

#include <atomic>
#include <ctime>
#include <mutex>
#include <vector>

#include "PrestartedStarters.h"
#include "ProcessTable.h"
#include "thread/Event.h"
#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"
#include "thread/Timer.h"
#include "util/String.h"

class StartdStep;
class CkptIntervalQueue;
class CkptSoftLimitQueue;
class CkptHardLimitQueue;

class StarterTable : public Semaphore {
 public:
  enum drain_type { OTHERS = 0 };
  enum global_bits { FLUSHED = 0x100, DRAINED = 0x200, SUSPENDED = 0x400, DRAINED_SWT = 0x2000 };

  // proc_root: the directory whose proc/ the process table reads (empty:
  // startd_proc_root()).
  explicit StarterTable(const string& proc_root = string());
  // Drops the job reference of every step of the table and of the Hic
  // table (logged); the checkpoint queues stop with the table.
  ~StarterTable();

  // Admits and starts a step already in the table: 0 when its starter was
  // started, else the reason code the step has been rejected with.
  int start_job_request(StartdStep* step);
  // 1 when the machine takes new steps (logs the refusal otherwise).
  int startdStateOk();
  // The checks and the start proper: 0 or a reason code; does not reject.
  int jobStarts(StartdStep* step);
  // Enters a step and starts its wall-clock watch: 1, or -2 for a
  // duplicate job key (the step is rejected with reason 14 and not
  // entered). REQUIRES: no lock of the step held.
  int addEntry(StartdStep* step);
  int duplicateJobKey(int job_key) REQUIRES(this);
  // Takes the step out of the table and moves its status and usage files
  // into the terminated directory (also for a step that is not in the
  // table); for a step that was there, its starters leave the count in use,
  // the table's reference is dropped and an early machine update is asked
  // for. Answers whether the step was in the table. REQUIRES: no lock of
  // the step held (its status lock may be).
  bool removeEntry(StartdStep* step);
  // At start-up: rebuilds a step from the status file at path (its usage
  // file beside it). A fully rebuilt step goes into the table and its
  // starter is pinged; any other is fetched back from its starter. Blocks
  // until that exchange has ended.
  void reconstruct_step(const char* path);
  // A step fetched back from its starter: initialised and entered in the
  // place of the record of the same id (which leaves the table).
  void insertStep(StartdStep* step);
  // A rebuilt record whose starter cannot be reached: entered (when not
  // there yet) and ended as a failed recovery.
  void insertReconStep(StartdStep* step);
  // Hands the connection under stream to the starter of step_id, preceded
  // by code. Only the step's owner or root may pass a connection: for any
  // other peer, and for a step that is not in the table, -8 is answered
  // (logged), after the task request a PassOpenSocketCmd client sends once
  // it has its 1 (read and skipped). REQUIRES: the request's record has
  // been read to its end.
  void pass_open_socket(class CvStream& stream, const string& step_id, int code, const class PeerIdentity* peer);
  // --- Pre-started starters ---
  // The idle starters kept ready for new steps (PrestartedStarters.h).
  PrestartedStarters prestarters;
  // A pre-started starter announced itself: it moves from the spawned to
  // the available list (logged when it is not among the spawned ones).
  void makeAvailable(int pid) { prestarters.makeAvailable(pid); }
  // The pre-started starter of that pid (spawned or available), if one is
  // listed, records pid as its real starter pid; answers whether one was.
  bool setRealStarterPid(int pid) { return prestarters.setRealStarterPid(pid); }
  // Whether pre-started starters are configured for the local machine.
  static bool prestartersConfigured();
  // Look-ups with a reference for the caller; null when absent.
  StartdStep* getEntry(const string& step_id);
  StartdStep* getEntry(int starter_pid);
  // Every step of the table in order of admission (with_starter: only those
  // whose StarterPid is at least 1, read under the table lock), each with
  // one more reference for the caller, who drops it (unref) with no table
  // lock held.
  std::vector<StartdStep*> copySteps(const char* caller, bool with_starter = false);
  // The step without a new reference.
  StartdStep* findLocked(const string& step_id) REQUIRES(this);
  // A starter ended: pid and its raw wait status (-1 when unknown). step,
  // when known, is the step the starter served (the caller holds a
  // reference on it); without one the step is looked up by the pid. The
  // starter's direct children of the last snapshot are killed first
  // (kill_starter_children), when the snapshot was begun after the
  // starter's spawn returned (spawned_at_ms; -1, unknown, kills none). The
  // step's own reaper runs when the pid is still its starter's.
  // REQUIRES: no lock of the step held.
  void reaper(int pid, int status, StartdStep* step = nullptr, int64_t spawned_at_ms = -1);
  // Vacates one step (SIGTSTP to its starter, or the given signal carried
  // by a signal order). REQUIRES: the step's lock is not held.
  void vacate_order(StartdStep* step, int* result);
  // Drains the node: no new steps are admitted. Takes the machine state
  // lock: REQUIRES no lock of any step, the table lock or the process table
  // lock held (a step start that must drain does it on the drain thread).
  void drain(drain_type type) EXCLUDES(machine_state_lock_);
  // Ends a step on this node: 1 (orderly: the starter removes it) or 0
  // (the starter kills it), with the signal the starter first delivers to
  // the step, or none. Logged when the step is not in the table.
  // REQUIRES: no lock of the step held.
  void terminate_job(int status, const string& step_id, int* sig);
  // The periodic pass over the steps with a starter: a pending step is
  // re-checked with its scheduling daemon after 300 seconds, the others get
  // the run policy (StartdStep::evaluate_situation); kills and vacates it
  // asks for are carried out after the pass, outside the step locks. now
  // is the time of the pass. A run-policy expression that cannot be
  // evaluated is explained and ends the daemon with exit code 1.
  void evaluate_situation(time_t now);

  // The Hic table: ended steps rebuilt from their terminated status files
  // for the node tree's job commands. Guarded by hic_table_lock ("Lock for
  // Hic table"), a leaf like the table lock. The table holds one
  // reference on each; getHicEntry answers with one more for the caller.
  StartdStep* getHicEntry(const string& step_id);
  // Enters step (one reference taken) unless a step of its id is there.
  void addHicEntry(StartdStep* step);
  // Takes step out and drops the table's reference; nothing when absent.
  void removeHicEntry(StartdStep* step);

  // 1 when checkpointable steps may run: the cluster's checkpoint-library
  // enablement is set, or the library is found (which sets it).
  int checkpointLibraryFound();

  // --- Active starters, the shutdown wait and step verification ---
  // shutdown_active_count counts the starters and final reports that a
  // shutdown lets finish: raised once per starter spawned for a step (or in
  // recovery), per step fetched back from its starter and per rebuilt step
  // whose starter answered its ping; lowered when such a starter ends
  // before its step has ended, and when the report that carried a step's
  // final status goes. Never below 0. StartdStep::countActiveStarter and
  // uncountActiveStarter keep a step from being counted, or lowered, twice.
  // Guarded by shutdown_count_lock ("shutdown_count_lock"); taken last but for the wait event's own lock.
  void incrShutdownActiveCount();
  // Under the count lock only (callers may hold a step's status locks, which
  // come after the shutdown lock); during a shutdown a count that falls
  // below 1 posts shutdown_event, still under the count lock, which the
  // shutdown's wait reads the count under.
  void decrShutdownActiveCount();
  int shutdownActiveCount();
  // The shutdown's wait for the active starters, at most kActiveWaitSeconds:
  // the shutdown lock is given up while it waits and held exclusive again
  // when it returns. REQUIRES: the daemon's shutdown lock held exclusive.
  void active_starters_wait();
  static constexpr int kActiveWaitSeconds = 60;
  // Sends the status of every step with a starter whose status is
  // STATE_READY to its scheduling daemon again. REQUIRES: no step lock.
  void verifySteps();
  // Each step's status straight to its scheduling daemon once more, then
  // signal to its starter (shutdown). REQUIRES: no step lock.
  void kill_starters(int signal);

  // The checkpoint queues of the steps' jobs (TimerQueues.h); owned here.
  CkptIntervalQueue& ckptIntervalQueue() { return *ckpt_interval_queue; }
  CkptSoftLimitQueue& ckptSoftLimitQueue() { return *ckpt_soft_limit_queue; }
  CkptHardLimitQueue& ckptHardLimitQueue() { return *ckpt_hard_limit_queue; }
  // CPU step limits and periodic accounting -------------------------------
  //
  // The passes of the daemon's accounting and limit timers. Each copies the
  // steps out of the table (one reference each) and works on them one at a
  // time under the step's lock, with the table lock let go.
  //
  // One pass of the CPU step limit check: the usage of every step is
  // collected (a failure is logged and ends the pass); when a step has a
  // CPU limit, every step with a starter tests its limits.
  void job_limit_check();
  // 1 as soon as one step of the table has a CPU step limit, else 0.
  int jobLimits();
  // One pass of the accounting totals: every step with a starter whose
  // totals this node reports (acctTotalsWanted) sends them.
  void send_acct_totals();
  // Whether the periodic totals of a step go out: always for a step with
  // nodes below protocol version 220, from 220 on only with detailed
  // accounting (Step::ACCTING_DETAIL) in the step's own flags.
  static bool acctTotalsWanted(int oldest_cv_version, int acct_flags);
  // ------------------------------------------------------------------------

  // --- Machine-wide state changes (operator and query commands) ---
  //
  // The administrator's orders for the whole node (StarterTableMachineState.cpp)
  // keep Global_Status: each changes it under the table lock, copies the
  // steps it acts on there (one reference each), lets the lock go and works
  // on the copies one at a time, each step under its own lock where it
  // needs one, and forces an early machine record. Each holds the machine
  // state lock from start to end, so that two orders never interleave (a
  // suspend whose steps are stopped after a resume that came later would
  // leave them stopped on a node reported running). REQUIRES (all, and
  // drain): no lock of any step, nor the table or process table lock, held.
  //
  // Sets SUSPENDED; every step with a starter is told to stop its job
  // (StartdStep::suspend_order).
  void suspend() EXCLUDES(machine_state_lock_);
  // Clears every state bit. After a suspension the suspended steps are
  // resumed (StartdStep::resume_order) and the run policy is applied at
  // once (evaluate_situation); after a drain or flush the pre-started
  // starters are brought back (POST_UPDATE). The daemon's reported I/O
  // error is forgotten, so that a new one is reported again.
  void resume() EXCLUDES(machine_state_lock_);
  // Sets FLUSHED; every step is checkpointed and vacated (a step that
  // cannot checkpoint is vacated) and the pre-started starters are killed.
  void flush() EXCLUDES(machine_state_lock_);
  // drain (above) sets DRAINED and clears DRAINED_SWT: no new step is
  // admitted and the pre-started starters are killed; running steps go on.
  // A node already drained is logged and left as it is.
  // Clears DRAINED and DRAINED_SWT, nothing else.
  void resumeStartdOnDrain();
  // Vacates every step (the node lost its managers); Global_Status stays.
  void vacateAll() EXCLUDES(machine_state_lock_);
  // Records the usage of every step for an accounting event (event code,
  // its name); a usage that cannot be read is logged.
  void job_usage(int event, char* event_name);
  // "Suspend", else "Flush", else "Drain" for the bits set; text stays as
  // it is when none is.
  void getGlobalStateInfo(string& text);
  // ------------------------------------------------------------------------

  int globalStatus() const { return Global_Status.load(); }
  int count();

  // --- Run policy counters (StarterTableRunpolicy.cpp) ---
  // The starters in use of the local machine's current run policy and of
  // its run classes, kept under the machine's record lock (taken after the
  // table lock is let go: the table lock is a leaf, so the counters may lag
  // the list by one operation). A data-staging step (STAGE_IN or STAGE_OUT)
  // counts in the policy's data-staging starters. Every change marks the
  // machine's CV_VarMachineRunpolicy. Nothing is counted without a local
  // machine or a policy. REQUIRES (all): no lock of the step's and not the
  // machine's record lock held (a step's status lock may be).
  //
  // A step entered: its tasks count in use unless it is preempted, and it
  // is listed in its class; a class the policy does not know is made for
  // it, a temporary class of maximum 0 marked RunclassDefunct.
  void countStarters(StartdStep* step);
  // A step that left the table: its tasks leave the counts unless it is
  // preempted and its id the class's list. A RunclassDefunct class left
  // without starters in use goes; a RunclassDrainPartially class back at or
  // below its maximum stops draining. Drained, defunct and partially
  // draining classes renew the configuration time stamps.
  void uncountStarters(StartdStep* step);
  // The step's status became (left) STATE_PREEMPTED: its tasks leave
  // (come back to) the policy's and its class's starters in use; the
  // class's step list stays.
  void preemptEntry(StartdStep* step);
  void unpreemptEntry(StartdStep* step);
  // Whether a new step of the class may start (admission's reason 4): the
  // run policy has the class and it is neither drained nor defunct.
  // Without a policy, whether a class stanza of that name is configured.
  bool classAdmits(const string& class_name);
  // The run policy's starters in use (0 without one). Takes the record lock.
  int startersInUse();
  // The machine whose policy the counters keep: the daemon's local
  // machine unless a test gives its own (not owned).
  void setPolicyMachine(class StartdMachine* m) { policy_machine_ = m; }
  class StartdMachine* policyMachine();
  // ------------------------------------------------------------------------

  Semaphore hic_lock;
  Semaphore hic_table_lock;

  // Process table and usage collection. The process table's lock
  // (proctab._lock, "process table") is taken only after the table lock has
  // been released; step locks are taken inside it, one at a time.
  //
  // Collects the usage of every step whose starter is in a fresh snapshot
  // of the process table (StartdStep::calc_job_usage with event and name):
  // 0, or -1 when the process table could not be read (logged; no step is
  // changed). REQUIRES: no lock of any step held.
  int calc_job_usage(int event, char* event_name);
  // The same for one step: 0 (also when the step wants no detailed usage
  // or its starter is not in the snapshot) or -1. REQUIRES: as above.
  int calc_job_usage(StartdStep* step, int event, char* event_name);
  // Records a named accounting event ("preempt_start", "preempt_end",
  // "checkpoint_start", "checkpoint_end") for the step: with detailed
  // accounting together with freshly collected usage, else alone. Nothing
  // without a step. REQUIRES: no lock of the step held.
  void recordAcctingEvent(StartdStep* step, const char* event);
  // SIGKILLs the direct children that the starter pid had in the last
  // snapshot (none when no snapshot was taken since they were born):
  // array_size pids are looked for, more when the starter had more.
  // Answers the number signalled. REQUIRES: no lock of any step held.
  int kill_starter_children(int pid, int array_size, int64_t spawned_at_ms);
  ProcessTable proctab;

 private:
  // Serialises the node-wide orders (above); taken outside the step locks.
  Semaphore machine_state_lock_;
  // Under the table lock: sets bit in the state word and answers every step
  // of the table, each with a reference for the caller (labelled fn).
  std::vector<StartdStep*> markAndCopySteps(int bit, const char* fn);
  // Read without the table lock by startdStateOk.
  std::atomic<int> Global_Status{0};
  // Run policy counters (above).
  class StartdMachine* policy_machine_ = nullptr;
  void changeInUse(StartdStep* step, int sign, bool preempt_order, const char* fn);
  // The steps in order of admission.
  std::vector<StartdStep*> table;
  std::vector<StartdStep*> hic_table;
  std::mutex hccr_lock_;
  // Enters step (one reference for the table); the caller counts its
  // starters (countStarters) once the table lock is let go.
  void enter(StartdStep* step, const char* fn) REQUIRES(this);

  // --- Active starters, the shutdown wait (above) ---
  Semaphore shutdown_count_lock;
  int shutdown_active_count GUARDED_BY(shutdown_count_lock) = 0;
  Event shutdown_event;
  Timer shutdown_timer;
  // The checkpoint queues, stopped and deleted with the table.
  CkptIntervalQueue* ckpt_interval_queue;
  CkptSoftLimitQueue* ckpt_soft_limit_queue;
  CkptHardLimitQueue* ckpt_hard_limit_queue;
};
