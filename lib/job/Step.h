// Step is one job step as every program of the system sees it: its identity,
// its state (Step::state_code; changed only through state()), flags and hold
// clock, its message text, its step variables, its nodes with their tasks,
// its machines with their statuses, its usage records per machine, and the
// checkpoint, migration, energy and scheduling facts routed with it. The
// daemons derive their own step classes from it and make them through
// Step::_allocFcn.
//
// Locks: three independent read/write locks, each traced in its own form.
// The messages lock guards only the message text; the executable lock the
// step's spooled executable; the context lock the step while it is routed
// (contextLock/contextReadLock/contextUnLock, which do nothing on a stream
// writing the history file or for the thread that holds the step for write,
// writeLockHolder()).
//
// Ownership: reference counted (get_ref/rel_ref, traced under D_REFCOUNT;
// the last rel_ref deletes the step). The job's step list holds one
// reference; the step holds one reference on each node, machine usage,
// machine and status it lists. job() is not a reference.
// Not thread-safe beyond the locks above: callers hold the daemon's step
// lock while they change a step.
//
// Members most steps never use (the usage totals, the saved nodes, the
// migration nodes, the network usages) are made on their first write, under
// the lock that writer holds; until then the readers answer a shared zero
// total or no entries, and the step travels as it did without them. A
// reader on another thread sees either nothing or the whole made member
// (LazyMember).
#pragma once

#include <ctime>

#include "job/ChildList.h"
#include "job/CvNetworkUsage.h"
#include "job/JobStep.h"
#include "job/MachineAttrSet.h"
#include "job/MachineUsage.h"
#include "job/Node.h"
#include "job/Rusage.h"
#include "job/StepVars.h"
#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"
#include "util/LazyMember.h"
#include "util/SimpleVector.h"

class CvMachine;
class CvStream;
class Status;
class Job;
class Task;
class TaskInstance;
class TaskVars;

constexpr CV_Specification CV_VarStepId = 40001;
constexpr CV_Specification CV_VarStepName = 40002;
constexpr CV_Specification CV_VarStepNumber = 40003;
constexpr CV_Specification CV_VarStepFlags = 40004;
constexpr CV_Specification CV_VarStepPreviousState = 40005;
constexpr CV_Specification CV_VarStepState = 40006;
constexpr CV_Specification CV_VarStepStateTime = 40007;
constexpr CV_Specification CV_VarStepHoldTime = 40008;
constexpr CV_Specification CV_VarStepLastHoldTime = 40009;
constexpr CV_Specification CV_VarStepMessages = 40010;
constexpr CV_Specification CV_VarStepCompletionCode = 40011;
constexpr CV_Specification CV_VarStepCompletionDate = 40012;
constexpr CV_Specification CV_VarStepStartTime = 40013;
constexpr CV_Specification CV_VarStepDispatchTime = 40014;
constexpr CV_Specification CV_VarStepEligibilityTime = 40015;
constexpr CV_Specification CV_VarStepPriority = 40016;
constexpr CV_Specification CV_VarStepStartCount = 40017;
constexpr CV_Specification CV_VarStepParallelMode = 40018;
constexpr CV_Specification CV_VarStepUmask = 40019;
constexpr CV_Specification CV_VarStepTracker = 40020;
constexpr CV_Specification CV_VarStepTrackerArgs = 40021;
constexpr CV_Specification CV_VarStepDependency = 40022;
constexpr CV_Specification CV_VarStepTaskGeometry = 40023;
constexpr CV_Specification CV_VarStepSharingType = 40024;
constexpr CV_Specification CV_VarStepOldestCVVersion = 40025;
constexpr CV_Specification CV_VarStepReservationId = 40026;
constexpr CV_Specification CV_VarStepVars = 40027;
constexpr CV_Specification CV_VarStepNodes = 40028;
constexpr CV_Specification CV_VarStepMachines = 40029;
constexpr CV_Specification CV_VarStepMachineUsage = 40030;
constexpr CV_Specification CV_VarStepHoldUntil = 40032;
constexpr CV_Specification CV_VarStepPreemptable = 40033;
constexpr CV_Specification CV_VarStepPreemptWaitList = 40034;
constexpr CV_Specification CV_VarStepPreemptingId = 40035;
constexpr CV_Specification CV_VarStepTrace = 40036;
constexpr CV_Specification CV_VarStepFanOut = 40037;
constexpr CV_Specification CV_VarStepCpusPerCore = 40038;
constexpr CV_Specification CV_VarStepParallelThreads = 40039;
constexpr CV_Specification CV_VarStepAcctFlags = 40040;
constexpr CV_Specification CV_VarStepEnergyFlag = 40041;
constexpr CV_Specification CV_VarStepPowerPolicyTag = 40042;
constexpr CV_Specification CV_VarStepEnergySavingReq = 40043;
constexpr CV_Specification CV_VarStepMaxPerfDecrease = 40044;
constexpr CV_Specification CV_VarStepCpuFrequency = 40045;
constexpr CV_Specification CV_VarStepEstimatedPower = 40046;
constexpr CV_Specification CV_VarStepEstimatedTime = 40047;
constexpr CV_Specification CV_VarStepPowerConsumption = 40048;
constexpr CV_Specification CV_VarStepPowerGIPS = 40049;
constexpr CV_Specification CV_VarStepPowerGBS = 40050;
constexpr CV_Specification CV_VarStepPowerCPI = 40051;
constexpr CV_Specification CV_VarStepCheckpointing = 40052;
constexpr CV_Specification CV_VarStepDispatchAccumPreemptTime = 40053;
constexpr CV_Specification CV_VarStepRecurring = 40054;
constexpr CV_Specification CV_VarStepJobKey = 40055;
constexpr CV_Specification CV_VarStepWallClockUsed = 40056;
constexpr CV_Specification CV_VarStepCkptStartTime = 40058;
constexpr CV_Specification CV_VarStepCkptCmdMachine = 40059;
constexpr CV_Specification CV_VarStepCkptCmdPort = 40060;
constexpr CV_Specification CV_VarStepCkptCmdType = 40061;
constexpr CV_Specification CV_VarStepHalcyonJobID = 40103;
constexpr CV_Specification CV_VarStepHalcyonPxrHostname = 40104;
// Routed by the scheduling daemon's step class, not by Step.
constexpr CV_Specification CV_VarStepScaleAcrossClusterList = 40120;
constexpr CV_Specification CV_VarStepClusters = 40121;
constexpr CV_Specification CV_VarStepAssignedNodes = 40123;
constexpr CV_Specification CV_VarStepAssignedTasks = 40124;
constexpr CV_Specification CV_VarStepScaleAcrossClusterAttributes = 40126;
constexpr CV_Specification CV_VarStepMigrateFromHosts = 40165;
constexpr CV_Specification CV_VarStepMigrateToHosts = 40166;
constexpr CV_Specification CV_VarStepMigrateReservationId = 40167;
constexpr CV_Specification CV_VarStepMigrateMessageOption = 40168;
constexpr CV_Specification CV_VarStepMigrateCmdMachine = 40169;
constexpr CV_Specification CV_VarStepMigrateCmdPort = 40170;
constexpr CV_Specification CV_VarStepMigrateMessages = 40171;
constexpr CV_Specification CV_VarStepMigrateHccrState = 40172;
constexpr CV_Specification CV_VarStepMigrateReturnCode = 40173;
constexpr CV_Specification CV_VarStepMigrateStatus = 40174;
constexpr CV_Specification CV_VarStepMigrationNodes = 40175;
constexpr CV_Specification CV_VarStepMigrationInProgress = 40176;
// Routed only when set (a step without them keeps its former wire form).
constexpr CV_Specification CV_VarStepNetworkUsages = 40177;
constexpr CV_Specification CV_VarStepStartdEnforceWallClock = 40178;
constexpr CV_Specification CV_VarStepHistoryWritten = 40057;
// The step's container and reservation binding, routed only when set.
constexpr CV_Specification CV_VarStepContainerStep = 40179;
constexpr CV_Specification CV_VarStepRequestedReservationId = 40180;
constexpr CV_Specification CV_VarStepFlexReservationId = 40181;
constexpr CV_Specification CV_VarStepReservationBinding = 40182;
constexpr CV_Specification CV_VarStepSavedEnergy = 40183;

class Step : public JobStep {
 public:
  enum state_code {
    STATE_IDLE = 0,
    STATE_PENDING = 1,
    STATE_STARTING = 2,
    STATE_RUNNING = 3,
    STATE_COMPLETE_PENDING = 4,
    STATE_REJECT_PENDING = 5,
    STATE_REMOVE_PENDING = 6,
    STATE_VACATE_PENDING = 7,
    STATE_COMPLETED = 8,
    STATE_REJECTED = 9,
    STATE_REMOVED = 10,
    STATE_VACATED = 11,
    STATE_CANCELED = 12,
    STATE_NOTRUN = 13,
    STATE_TERMINATED = 14,
    STATE_UNEXPANDED = 15,
    STATE_SUBMISSION_ERR = 16,
    STATE_HOLD = 17,
    STATE_DEFERRED = 18,
    STATE_NOTQUEUED = 19,
    STATE_PREEMPTED = 20,
    STATE_PREEMPT_PENDING = 21,
    STATE_RESUME_PENDING = 22,
    STATE_MIGRATE_PENDING = 23,
    STATE_MIGRATE_RUNNING = 24,
    STATE_MIGRATE_PAUSED = 25,
    STATE_MIGRATE_TERMINATING = 26
  };

  enum flag_bits : unsigned {
    FLAG_JOB_USER_EXITS_OK = 1,
    FLAG_MOVE_JOB_HOLD = 2,
    FLAG_ORDERED = 4,
    FLAG_SYSTEM_HOLD = 8,
    FLAG_USER_HOLD = 16,
    FLAG_USER_MAXQUEUED = 32,
    FLAG_GROUP_MAXQUEUED = 64,
    FLAG_CLASS_USER_MAXQUEUED = 128,
    FLAG_USER_MAXTASKS = 256,
    FLAG_GROUP_MAXTASKS = 512,
    FLAG_CLASS_MAXTASKS = 1024,
    FLAG_CLASS_USER_MAXTASKS = 2048,
    FLAG_BULKXFER = 4096,
    FLAG_CLASS_USER_MAXJOBS = 8192,
    FLAG_USERXFER = 16384,
    FLAG_MODIFY_HOLD = 32768,
    FLAG_IMMEDIATE = 65536,
    FLAG_NO_ALLOCATE = 131072,
    FLAG_DISPATCHING = 262144,
    FLAG_SYSPRIO_FIXED = 2097152,
    FLAG_STRIPING_MIN_NETWORKS = 4194304,
    FLAG_SCHEDD_DOWN = 33554432,
    FLAG_CLASS_MAXJOBS = 67108864,
    FLAG_USER_MAXJOBS = 134217728,
    FLAG_GROUP_MAXJOBS = 268435456,
    FLAG_MAX_QUEUED_STEP = 536870912,
    FLAG_DEPENDENT_STEP = 1073741824,
    FLAG_MAX_STEPS_SCHEDULED = 0x80000000u,
    FLAG_CM_TRANSIENT_MASK = 33542175
  };

  enum parallel_mode { SERIAL = 0, PARALLEL = 1, PVM = 2, NQS = 3, RIDGELINE = 4, MPICH = 5 };
  enum sharing_type {
    SHARED = 0,
    SHARED_STEP = 1,
    NOT_SHARED_STEP = 2,
    NOT_SHARED = 3,
    SLICE_NOT_SHARED = 4
  };
  enum hccr_state { HCCR_NOT_RUNNING = 0, HCCR_RUNNING = 1, HCCR_TERMINATING = 2 };
  enum energy_flag { FLAG_ENERGY_ON = 1, FLAG_ENERGY_FIRSTTIMERUN = 2 };
  enum acct_bits { ACCTING_ON = 1, ACCTING_DETAIL = 2 };

  // The allocation hook of the daemons' step classes: the factory makes a
  // step through it when it is set, else a plain Step.
  static Step* (*_allocFcn)();
  static Step* createNew();

  Step();
  ~Step() override;

  // Context operations.
  CV_Type sub_type() const override { return CV_StepType; }
  const char* type_name() const override { return "Step"; }
  string& to_string(string& s) override;
  int encode(CvStream& s) override;
  int decode(CV_Specification id, CvStream& s) override;
  Element* fetch(CV_Specification id) override;
  Element* fetch(const char* name) override { return Context::fetch(name); }
  int do_insert(CV_Specification id, Element* value) override;
  int verify_content() override { return 1; }
  int get_ref(const char* label) override;
  int rel_ref(const char* label) override;
  void contextLock(CvStream* s) override;
  void contextReadLock(CvStream* s) override;
  void contextUnLock(CvStream* s) override;

  // Step operations, in the order the daemons' step classes keep them.
  const string& id() const override { return _id; }
  virtual const string& resmgrid();
  Step* getFirstJobStep(cursor_t& cursor) override;
  Step* getNextJobStep(cursor_t& cursor) override;
  int size() const override { return 1; }
  virtual TaskVars* getTaskVars();
  StepVars& getStepVars() override { return _vars; }
  virtual Step* getStep() { return this; }
  virtual Node* getNode(int i) { return _nodes.at(i); }
  virtual Task* getTask(int node, int task);
  virtual TaskInstance* getTaskInstance(int id);
  Job* job() const override { return _job; }
  virtual Element* key() { return Element::allocate_string(_id); }
  virtual int matches(Element* key);
  // Asks the calling thread's route transaction (JobStep.h).
  virtual int enableRoute();
  // The id from the job's id and the step number ("<job id>.<number>").
  virtual void createId();
  virtual void createResMgrId();
  // The step's block of the daemon's step dump, seven lines: id and name,
  // job, state, priority, times, nodes, machines with their states. Reads
  // the step and its job unlocked: REQUIRES the caller holds the step.
  virtual void printMe(string& out);
  virtual void removeDispatchData() {}
  // The number of the thread holding the step for write, -1 for none.
  virtual int writeLockHolder() { return -1; }
  virtual void generateMachineList() {}
  virtual void updateWallClockUsed() {}
  virtual int switchTableCount() { return 0; }

  // The job's step list attaches and detaches its steps.
  void attachTo(Job* j) { _job = j; }
  void detachFrom(Job* j) {
    if (_job == j) _job = nullptr;
  }

  // State. state() is the only way a step's state changes; decoding a step
  // restores the state, previous state and state time its sender wrote.
  state_code state() const { return static_cast<state_code>(_state); }
  void state(state_code s);
  state_code previousState() const { return static_cast<state_code>(_previous_state); }
  time_t stateTime() const { return _state_time; }
  int stateWord() const { return _state_word; }
  // The state name without its "STATE_" prefix ("IDLE", "COMPLETE_PENDING").
  static const char* stateName(state_code s);
  // Running-like: the step holds machines, or is being put on them or taken
  // off them, so that its machines may still run it and a job with such a
  // step must not be dropped. PENDING and STARTING: machines were chosen
  // and the start is under way; RUNNING; COMPLETE_, REJECT_, REMOVE_ and
  // VACATE_PENDING: the machines were told to end it and have not all
  // answered; PREEMPTED: stopped but still on its machines; PREEMPT_ and
  // RESUME_PENDING: its machines were told to stop or go on; the migrating
  // states (isMigrating): it runs on the machines it leaves or on those it
  // moves to.
  static bool isRunningLike(state_code s);
  // MIGRATE_PENDING, _RUNNING, _PAUSED and _TERMINATING: a migration of the
  // step between machines is under way.
  static bool isMigrating(state_code s);
  // The running-like states other than the migrating ones: those the
  // scheduling daemon's own dispatch work handles and, after a restart,
  // verifies with the execution daemons. Migrating steps are the migration
  // work's.
  static bool isRunningLikeNotMigrating(state_code s) { return isRunningLike(s) && !isMigrating(s); }

  // Flags and holds.
  unsigned flags() const { return static_cast<unsigned>(_flags); }
  void flags(unsigned f) { _flags = static_cast<int>(f); }
  int flagIsSet(unsigned bits) const { return (flags() & bits) != 0; }
  void setFlag(unsigned bits) { _flags = static_cast<int>(flags() | bits); }
  void clearFlag(unsigned bits) { _flags = static_cast<int>(flags() & ~bits); }
  // 1: hold from now; 0: release, adding the held time; anything else:
  // release and restart the clock without adding.
  void setUserHold(int v);
  time_t userHoldTime() const { return _hold_time; }
  time_t lastHoldTime() const { return _last_hold_time; }
  int scaleAcross() { return _vars.flagIsSet(STEPVARS_FLAG_SCALE_ACROSS) ? 1 : 0; }

  // Messages, under the messages lock.
  void messages(const string& text);
  void setMessages(const string& text);
  void clearMessages();
  const string& getMessages(string& out);

  // The traced lock operations; caller names the calling function.
  void messagesLock(const char* caller) ACQUIRE(_messages_lock);
  void messagesReadLock(const char* caller) ACQUIRE_SHARED(_messages_lock);
  void messagesUnlock(const char* caller) RELEASE_GENERIC(_messages_lock);
  void executableLock(const char* caller) ACQUIRE(_executable_lock);
  void executableShareLock(const char* caller) ACQUIRE_SHARED(_executable_lock);
  void executableUnLock(const char* caller) RELEASE_GENERIC(_executable_lock);
  // The step's lock (the one it is routed under) taken, shared or released
  // with the step lock's traces, in the name of function at line. A
  // daemon's step record that takes it as the step's own lock uses these;
  // the context locks below are the same protocol.
  enum StepLockMode { STEP_LOCK_WRITE, STEP_LOCK_READ, STEP_LOCK_RELEASE };
  void stepLock(StepLockMode mode, const char* function, int line);
  Semaphore& contextLockSemaphore() { return _context_lock; }

  // Nodes, tasks and instances.
  // Appends a node at the next position (the step takes a reference).
  void addNode(Node* n);
  int nodeCount() const { return _nodes.size(); }
  ChildList<Node, Step>& nodes() { return _nodes; }
  // The first task of type MASTER, or null.
  Task* masterTask();
  // The task instances of every task of every node.
  int taskInstanceCount();

  // Machines: the set of machines with their statuses and, beside it, the
  // machine list in the order the machines were added.
  MachineAttrSet<Status>& machines() { return _machines; }
  // The status of the named machine, or null.
  Status* machineStatus(const char* name) { return _machines.attribute(name); }
  CvMachine* getFirstMachine(MachineAttrSet<Status>::cursor_t& c) { return _machines.first(c); }
  CvMachine* getNextMachine(MachineAttrSet<Status>::cursor_t& c) { return _machines.next(c); }
  int machineCount() const { return _machines.count(); }
  // A migration has moved the step's work from machine from to machine to:
  // to takes from's place, with from's status, in the step's machine set
  // and in every node's, and the task instances that ran on from run on to.
  // 0, with nothing changed, when from is not a machine of the step or to
  // already is. REQUIRES the step lock.
  int replaceMigrationMachine(CvMachine& from, CvMachine& to);

  // Usage records per machine.
  MachineUsage* findMachineUsage(const string& machine);
  // The usage record of the machine, made and listed when there is none.
  MachineUsage* insertMachineUsage(const string& machine);
  int machineUsageCount() const { return _machine_usages.size(); }
  ContextList<MachineUsage>& machineUsages() { return _machine_usages; }
  // The step's usage totals over its machines: its own processes' and its
  // starters'. They stay with the step object and do not travel (the
  // machine usages they are made of do). The readers answer a shared zero
  // total until a writer made them. REQUIRES the step lock.
  const Rusage& stepUsageTotal() const;
  const Rusage& starterUsageTotal() const;
  Rusage& writeStepUsageTotal();
  Rusage& writeStarterUsageTotal();
  // Recomputes both totals as the sums of the current dispatch usages of
  // the machines' statuses (the eighteen usage values); a machine whose
  // status has no dispatch usage adds nothing.
  void recalcUsageTotal();
  // A step of a recurring job starts over: no completion, no messages;
  // with clear_usage also no usage totals of the ended run (the machine
  // usages stay: a dispatch reuses them). The state itself is the
  // caller's to change. REQUIRES the step lock.
  void restoreStepToIdle(bool clear_usage);

  // Placement: the step's node requests grown into the nodes, machines and
  // task instances that run it. REQUIRES (all of them) that the caller
  // holds the step for write.
  // Keeps copies of the nodes as they are now (their counts, requirements
  // and tasks with type, count, ids and task variables; no machines and no
  // instances) as the saved nodes, replacing an earlier save. The live
  // nodes do not change.
  void saveNodes();
  int savedNodeCount() const;
  // Walks the saved nodes (cursor as ContextList's; null past the last).
  Node* nextSavedNode(ContextList<Node>::cursor_t& c) const;
  // Appends `nodes` new nodes, each wanting one machine (minimum and maximum
  // instances 1) and holding one task of `tasks` instances whose task ids
  // are a copy of ids (none when ids is null). A new node takes the name,
  // requirements and preferences of model_node, its task the name, type and
  // task variables of model_task; either may be null (defaults then).
  // Answers the number of nodes added: 0 when nodes < 1 or tasks < 0.
  int expandStep(int nodes, int tasks, Node* model_node, Task* model_task, const Vector<int>* ids);
  // Adds to the step's machines, each with a new status, every machine of
  // every node (in node order, each node's machines in their order) that
  // the step does not list yet; machines already listed keep their status.
  // Answers the number of machines added.
  int refreshMachineList();
  // Builds every task's instances anew from the nodes' machines: per
  // machine of a node, numTasks() instances of each task that is not the
  // master task, their ids taken in order from the task's ids (-1 once they
  // run out) and their CPUs from the node's usage of that machine in order;
  // a master task gets one instance (id -1) on the node's first machine,
  // with the machine's first CPU usage only when the node has no other
  // task. Each machine usage's count becomes the number of instances placed
  // there. Answers the number of instances built.
  int addTaskInstances();
  // Network usages, in the order they were added; the list holds one
  // reference on each (taken by addNetworkUsage; null is ignored).
  void addNetworkUsage(CvNetworkUsage* u);
  int networkUsageCount() const;
  // Walks the network usages (cursor as ContextList's; null past the last).
  CvNetworkUsage* nextNetworkUsage(ContextList<CvNetworkUsage>::cursor_t& c) const;
  // Whether the execution daemons run the step's wall-clock timers.
  int startdEnforceWallClock() const { return _startd_enforce_wall_clock; }
  void startdEnforceWallClock(int v) { _startd_enforce_wall_clock = v; }
  // Nonzero once the step's record is in the job history file. It travels
  // with the step, so a step read back from the spool knows whether its
  // record was written.
  int historyWritten() const { return _history_written; }
  void historyWritten(int v) { _history_written = v; }

  // Migration.
  int taskMigrationInProgress() const { return _migration_in_progress; }
  int migrationNodeCount() const;
  Node* nextMigrationNode(ContextList<Node>::cursor_t& c) const;
  // The migration nodes for a writer (made on first use; the list does not
  // own its nodes).
  ContextList<Node>& writeMigrationNodes();

  // Plain accessors.
  void id(const string& v) { _id = v; }
  const string& name() const { return _name; }
  void name(const string& v) { _name = v; }
  int number() const { return _number; }
  void number(int v) { _number = v; }
  int completionCode() const { return _completion_code; }
  void completionCode(int v) { _completion_code = v; }
  time_t completionDate() const { return _completion_date; }
  void completionDate(time_t v) { _completion_date = v; }
  time_t startTime() const { return _start_time; }
  void startTime(time_t v) { _start_time = v; }
  time_t dispatchTime() const { return _dispatch_time; }
  void dispatchTime(time_t v) { _dispatch_time = v; }
  time_t eligibilityTime() const { return _eligibility_time; }
  void eligibilityTime(time_t v) { _eligibility_time = v; }
  int priority() const { return _priority; }
  void priority(int v) { _priority = v; }
  int startCount() const { return _start_count; }
  // Accounting bits (acct_bits); on when ACCTING_ON or ACCTING_DETAIL is set.
  int acctFlags() const { return _acct_flags; }
  void acctFlags(int v) { _acct_flags = v; }
  bool accountingOn() const { return (_acct_flags & (ACCTING_ON | ACCTING_DETAIL)) != 0; }
  bool getAcctingDetail() const { return (_acct_flags & ACCTING_DETAIL) != 0; }
  // The step's RAS trace setting (nonzero: its state changes go to the RAS
  // job-life records).
  int trace() const { return _trace; }
  void startCount(int v) { _start_count = v; }
  parallel_mode mode() const { return static_cast<parallel_mode>(_parallel_mode); }
  void mode(parallel_mode m) { _parallel_mode = m; }
  sharing_type sharingType() const { return static_cast<sharing_type>(_sharing_type); }
  void sharingType(sharing_type t) { _sharing_type = t; }
  int getOldestCVVersion() const { return _oldest_cv_version; }
  void setOldestCVVersion(int v) { _oldest_cv_version = v; }
  int jobKey() const { return _job_key; }
  void jobKey(int k) { _job_key = k; }
  const string& halcyonJobID() const { return _halcyon_job_id; }
  void halcyonJobID(const char* v) { _halcyon_job_id = v; }
  const string& halcyonPxrHostname() const { return _halcyon_pxr_hostname; }
  void halcyonPxrHostname(const string& v) { _halcyon_pxr_hostname = v; }
  // The machine whose daemon ordered the step's checkpoint under way.
  const string& ckptCmdMachine() const { return _ckpt_cmd_machine; }
  void ckptCmdMachine(const string& v) { _ckpt_cmd_machine = v; }
  int migrateCmdPort() const { return _migrate_cmd_port; }
  const string& migrateCmdMachine() const { return _migrate_cmd_machine; }
  Vector<string>& migrateFromHosts() { return _migrate_from_hosts; }
  Vector<string>& migrateToHosts() { return _migrate_to_hosts; }
  Vector<int>& migrateStatus() { return _migrate_status; }
  int migrateReturnCode() const { return _migrate_return_code; }
  const string& migrateMessages() const { return _migrate_messages; }
  hccr_state migrateHccrState() const { return static_cast<hccr_state>(_migrate_hccr_state); }

  // Routed fields (the field table in Step.cpp names each one's identifier).
  string _id;
  string _name;
  int _number = 0;
  int _flags = 0;
  int _previous_state = STATE_IDLE;
  int _state = STATE_IDLE;
  time_t _state_time = 0;
  time_t _hold_time = 0;
  time_t _last_hold_time = 0;
  int _completion_code = 0;
  time_t _completion_date = 0;
  time_t _start_time = 0;
  time_t _dispatch_time = 0;
  time_t _eligibility_time = 0;
  int _priority = 0;
  int _start_count = 0;
  int _parallel_mode = SERIAL;
  string _umask;
  string _tracker;
  string _tracker_args;
  string _dependency;
  string _task_geometry;
  int _sharing_type = SHARED;
  int _oldest_cv_version = -1;
  string _reservation_id;
  time_t _hold_until = 0;
  int _preemptable = 0;
  Vector<string> _preempt_wait_list{0, 5};
  string _psid;
  int _trace = 0;
  int _fan_out = 0;
  int _cpus_per_core = 0;
  int _parallel_threads = 0;
  int _acct_flags = 0;
  int _energy_flag = 0;
  string _power_policy_tag;
  int _energy_saving_req = 0;
  int _max_perf_decrease = 0;
  int _cpu_frequency = 0;
  double _estimated_power = 0;
  int _estimated_time = 0;
  double _power_consumption = 0;
  double _power_gips = 0;
  double _power_gbs = 0;
  double _power_cpi = 0;
  // The power (watts) the step's run saved against its tag's nominal
  // frequency.
  double _saved_energy = 0;
  int _checkpointing = 0;
  int _dispatch_accum_preempt_time = 0;
  int _recurring = 0;
  int _job_key = -1;
  int64_t _wall_clock_used = 0;
  time_t _ckpt_start_time = 0;
  string _ckpt_cmd_machine;
  int _ckpt_cmd_port = -1;
  int _ckpt_cmd_type = 0;
  string _halcyon_job_id;
  string _halcyon_pxr_hostname;
  Vector<string> _migrate_from_hosts{0, 5};
  Vector<string> _migrate_to_hosts{0, 5};
  string _migrate_reservation_id;
  int _migrate_message_option = 0;
  string _migrate_cmd_machine;
  int _migrate_cmd_port = -1;
  string _migrate_messages;
  int _migrate_hccr_state = HCCR_NOT_RUNNING;
  int _migrate_return_code = 0;
  Vector<int> _migrate_status{0, 5};
  int _migration_in_progress = 0;
  // Nonzero for a step run in a container: such a step may only be
  // removed, and only by an administrator.
  int _container_step = 0;
  // The reservation the central manager bound the step to: a container
  // step's goes to _flex_reservation_id, any other's to _reservation_id;
  // the binding clears the requested one. _reservation_binding is a
  // CV_reservation_mode (RESERVATION_BIND_FIRM 4, RESERVATION_BIND_SOFT 8;
  // 0 until bound).
  string _requested_reservation_id;
  string _flex_reservation_id;
  int _reservation_binding = 0;
  enum reservation_binding { RESERVATION_BIND_FIRM = 4, RESERVATION_BIND_SOFT = 8 };

 private:
  void traceContextLock(const char* function, int line, const char* what);
  int contextLockSkipped(CvStream* s);

  string _messages;
  // Follows every state change; what it means beyond that is the daemons'.
  int _state_word = STATE_IDLE;
  string _resmgr_id;
  StepVars _vars;
  ChildList<Node, Step> _nodes;
  MachineAttrSet<Status> _machines;
  ContextList<MachineUsage> _machine_usages;
  struct UsageTotals {
    Rusage step;
    Rusage starter;
  };
  LazyMember<UsageTotals> _usage_totals;
  LazyMember<ContextList<Node>> _migration_nodes;
  LazyMember<ContextList<Node>> _saved_nodes;
  LazyMember<ContextList<CvNetworkUsage>> _network_usages;
  int _startd_enforce_wall_clock = 0;
  int _history_written = 0;
  Semaphore _messages_lock{1, 0};
  Semaphore _executable_lock{1, 0};
  Semaphore _context_lock{1, 0};
  // Names _executable_lock in its attributes.
  friend class ExecutableLockGuard;
};
