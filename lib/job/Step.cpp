/*
 * Implements a job step: its state, messages, locks, reference count, usage totals, walks over
 * nodes and tasks, and its transfer over a CvStream. One table, kFields, ties specification ids to
 * plain members, and encode, do_insert and fetch all work from it; messages, nested lists and
 * fields sent only when set are handled by hand beside it. encode writes the step out, decode
 * routes nested objects into their members and passes other ids to Context::decode, and do_insert
 * stores single values. Messages and the step as a whole have separate locks. Members that few
 * steps need are made on first write, so readers must cope with their absence.
 */
#include "job/Step.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "config/CvMachine.h"
#include "job/Credential.h"
#include "job/FieldTable.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"

namespace {
using model::Field;
// A plain member takes part in encode, do_insert and fetch through its row here, so a new one
// needs a row and no further code. Rows for enum members add two constants of that enum; for the
// states these are the first and last entries of kStateNames, so a state added at the end affects
// both tables.
const Field<Step> kFields[] = {
    {CV_VarStepId, "CV_VarStepId", &Step::_id},
    {CV_VarStepName, "CV_VarStepName", &Step::_name},
    {CV_VarStepNumber, "CV_VarStepNumber", &Step::_number},
    {CV_VarStepFlags, "CV_VarStepFlags", &Step::_flags},
    {CV_VarStepPreviousState, "CV_VarStepPreviousState", &Step::_previous_state, Step::STATE_IDLE,
     Step::STATE_MIGRATE_TERMINATING},
    {CV_VarStepState, "CV_VarStepState", &Step::_state, Step::STATE_IDLE, Step::STATE_MIGRATE_TERMINATING},
    {CV_VarStepStateTime, "CV_VarStepStateTime", &Step::_state_time},
    {CV_VarStepHoldTime, "CV_VarStepHoldTime", &Step::_hold_time},
    {CV_VarStepLastHoldTime, "CV_VarStepLastHoldTime", &Step::_last_hold_time},
    {CV_VarStepCompletionCode, "CV_VarStepCompletionCode", &Step::_completion_code},
    {CV_VarStepCompletionDate, "CV_VarStepCompletionDate", &Step::_completion_date},
    {CV_VarStepStartTime, "CV_VarStepStartTime", &Step::_start_time},
    {CV_VarStepDispatchTime, "CV_VarStepDispatchTime", &Step::_dispatch_time},
    {CV_VarStepEligibilityTime, "CV_VarStepEligibilityTime", &Step::_eligibility_time},
    {CV_VarStepPriority, "CV_VarStepPriority", &Step::_priority},
    {CV_VarStepStartCount, "CV_VarStepStartCount", &Step::_start_count},
    {CV_VarStepParallelMode, "CV_VarStepParallelMode", &Step::_parallel_mode, Step::SERIAL, Step::MPICH},
    {CV_VarStepUmask, "CV_VarStepUmask", &Step::_umask},
    {CV_VarStepTracker, "CV_VarStepTracker", &Step::_tracker},
    {CV_VarStepTrackerArgs, "CV_VarStepTrackerArgs", &Step::_tracker_args},
    {CV_VarStepDependency, "CV_VarStepDependency", &Step::_dependency},
    {CV_VarStepTaskGeometry, "CV_VarStepTaskGeometry", &Step::_task_geometry},
    {CV_VarStepSharingType, "CV_VarStepSharingType", &Step::_sharing_type, Step::SHARED,
     Step::SLICE_NOT_SHARED},
    {CV_VarStepOldestCVVersion, "CV_VarStepOldestCVVersion", &Step::_oldest_cv_version},
    {CV_VarStepReservationId, "CV_VarStepReservationId", &Step::_reservation_id},
    {CV_VarStepHoldUntil, "CV_VarStepHoldUntil", &Step::_hold_until},
    {CV_VarStepPreemptable, "CV_VarStepPreemptable", &Step::_preemptable},
    {CV_VarStepPreemptWaitList, "CV_VarStepPreemptWaitList", &Step::_preempt_wait_list},
    {CV_VarStepPreemptingId, "CV_VarStepPreemptingId", &Step::_psid},
    {CV_VarStepTrace, "CV_VarStepTrace", &Step::_trace},
    {CV_VarStepFanOut, "CV_VarStepFanOut", &Step::_fan_out},
    {CV_VarStepCpusPerCore, "CV_VarStepCpusPerCore", &Step::_cpus_per_core},
    {CV_VarStepParallelThreads, "CV_VarStepParallelThreads", &Step::_parallel_threads},
    {CV_VarStepAcctFlags, "CV_VarStepAcctFlags", &Step::_acct_flags},
    {CV_VarStepEnergyFlag, "CV_VarStepEnergyFlag", &Step::_energy_flag},
    {CV_VarStepPowerPolicyTag, "CV_VarStepPowerPolicyTag", &Step::_power_policy_tag},
    {CV_VarStepEnergySavingReq, "CV_VarStepEnergySavingReq", &Step::_energy_saving_req},
    {CV_VarStepMaxPerfDecrease, "CV_VarStepMaxPerfDecrease", &Step::_max_perf_decrease},
    {CV_VarStepCpuFrequency, "CV_VarStepCpuFrequency", &Step::_cpu_frequency},
    {CV_VarStepEstimatedPower, "CV_VarStepEstimatedPower", &Step::_estimated_power},
    {CV_VarStepEstimatedTime, "CV_VarStepEstimatedTime", &Step::_estimated_time},
    {CV_VarStepPowerConsumption, "CV_VarStepPowerConsumption", &Step::_power_consumption},
    {CV_VarStepPowerGIPS, "CV_VarStepPowerGIPS", &Step::_power_gips},
    {CV_VarStepPowerGBS, "CV_VarStepPowerGBS", &Step::_power_gbs},
    {CV_VarStepPowerCPI, "CV_VarStepPowerCPI", &Step::_power_cpi},
    {CV_VarStepSavedEnergy, "CV_VarStepSavedEnergy", &Step::_saved_energy},
    {CV_VarStepCheckpointing, "CV_VarStepCheckpointing", &Step::_checkpointing},
    {CV_VarStepDispatchAccumPreemptTime, "CV_VarStepDispatchAccumPreemptTime",
     &Step::_dispatch_accum_preempt_time},
    {CV_VarStepRecurring, "CV_VarStepRecurring", &Step::_recurring},
    {CV_VarStepJobKey, "CV_VarStepJobKey", &Step::_job_key},
    {CV_VarStepWallClockUsed, "CV_VarStepWallClockUsed", &Step::_wall_clock_used},
    {CV_VarStepCkptStartTime, "CV_VarStepCkptStartTime", &Step::_ckpt_start_time},
    {CV_VarStepCkptCmdMachine, "CV_VarStepCkptCmdMachine", &Step::_ckpt_cmd_machine},
    {CV_VarStepCkptCmdPort, "CV_VarStepCkptCmdPort", &Step::_ckpt_cmd_port},
    {CV_VarStepCkptCmdType, "CV_VarStepCkptCmdType", &Step::_ckpt_cmd_type},
    {CV_VarStepHalcyonJobID, "CV_VarStepHalcyonJobID", &Step::_halcyon_job_id},
    {CV_VarStepHalcyonPxrHostname, "CV_VarStepHalcyonPxrHostname", &Step::_halcyon_pxr_hostname},
    {CV_VarStepMigrateFromHosts, "CV_VarStepMigrateFromHosts", &Step::_migrate_from_hosts},
    {CV_VarStepMigrateToHosts, "CV_VarStepMigrateToHosts", &Step::_migrate_to_hosts},
    {CV_VarStepMigrateReservationId, "CV_VarStepMigrateReservationId", &Step::_migrate_reservation_id},
    {CV_VarStepMigrateMessageOption, "CV_VarStepMigrateMessageOption", &Step::_migrate_message_option},
    {CV_VarStepMigrateCmdMachine, "CV_VarStepMigrateCmdMachine", &Step::_migrate_cmd_machine},
    {CV_VarStepMigrateCmdPort, "CV_VarStepMigrateCmdPort", &Step::_migrate_cmd_port},
    {CV_VarStepMigrateMessages, "CV_VarStepMigrateMessages", &Step::_migrate_messages},
    {CV_VarStepMigrateHccrState, "CV_VarStepMigrateHccrState", &Step::_migrate_hccr_state,
     Step::HCCR_NOT_RUNNING, Step::HCCR_TERMINATING},
    {CV_VarStepMigrateReturnCode, "CV_VarStepMigrateReturnCode", &Step::_migrate_return_code},
    {CV_VarStepMigrateStatus, "CV_VarStepMigrateStatus", &Step::_migrate_status},
    {CV_VarStepMigrationInProgress, "CV_VarStepMigrationInProgress", &Step::_migration_in_progress},
};
// Derived from the table, so adding or removing a row needs no change here.
constexpr int kCount = sizeof kFields / sizeof kFields[0];

// Ids that have no row in kFields. They are listed so that they get printable names too; being
// listed does not make encode write them.
const SpecificationName kOtherNames[] = {
    {CV_VarStepMessages, "CV_VarStepMessages"},
    {CV_VarStepVars, "CV_VarStepVars"},
    {CV_VarStepNodes, "CV_VarStepNodes"},
    {CV_VarStepMachines, "CV_VarStepMachines"},
    {CV_VarStepMachineUsage, "CV_VarStepMachineUsage"},
    {CV_VarStepMigrationNodes, "CV_VarStepMigrationNodes"},
    {CV_VarStepScaleAcrossClusterList, "CV_VarStepScaleAcrossClusterList"},
    {CV_VarStepClusters, "CV_VarStepClusters"},
    {CV_VarStepAssignedNodes, "CV_VarStepAssignedNodes"},
    {CV_VarStepAssignedTasks, "CV_VarStepAssignedTasks"},
    {CV_VarStepScaleAcrossClusterAttributes, "CV_VarStepScaleAcrossClusterAttributes"},
    {CV_VarStepNetworkUsages, "CV_VarStepNetworkUsages"},
    {CV_VarStepStartdEnforceWallClock, "CV_VarStepStartdEnforceWallClock"},
    {CV_VarStepHistoryWritten, "CV_VarStepHistoryWritten"},
    {CV_VarStepContainerStep, "CV_VarStepContainerStep"},
    {CV_VarStepRequestedReservationId, "CV_VarStepRequestedReservationId"},
    {CV_VarStepFlexReservationId, "CV_VarStepFlexReservationId"},
    {CV_VarStepReservationBinding, "CV_VarStepReservationBinding"},
};

// The constructor of the single g_names object does the work during static initialization. It must
// stay below both tables, because objects in one source file are initialized in order of
// definition.
struct Names {
  Names() {
    model::register_field_names(kFields, kCount);
    register_specification_names(kOtherNames, sizeof kOtherNames / sizeof kOtherNames[0]);
  }
} g_names;

Context* make_step() {
  return Step::createNew();
}
// Ties CV_StepType to make_step. Because make_step goes through createNew, a step made by type
// also honours _allocFcn.
ContextRegistrar g_reg(CV_StepType, make_step);

// Passed to the put helpers and to report_route as the name of the routine doing the routing.
const char kEncode[] = "virtual int Step::encode(CvStream&)";

// Indexed by the numeric value of state_code, so the order must follow the enum exactly: entry 0
// is IDLE, entry 3 is RUNNING and entry 26 is MIGRATE_TERMINATING. An entry inserted in the middle
// shifts the name of each later state.
const char* const kStateNames[] = {
    "IDLE",
    "PENDING",
    "STARTING",
    "RUNNING",
    "COMPLETE_PENDING",
    "REJECT_PENDING",
    "REMOVE_PENDING",
    "VACATE_PENDING",
    "COMPLETED",
    "REJECTED",
    "REMOVED",
    "VACATED",
    "CANCELED",
    "NOTRUN",
    "TERMINATED",
    "UNEXPANDED",
    "SUBMISSION_ERR",
    "HOLD",
    "DEFERRED",
    "NOTQUEUED",
    "PREEMPTED",
    "PREEMPT_PENDING",
    "RESUME_PENDING",
    "MIGRATE_PENDING",
    "MIGRATE_RUNNING",
    "MIGRATE_PAUSED",
    "MIGRATE_TERMINATING",
};

// The function texts and lines the lock traces print.
constexpr char kMessagesLockFn[] = "void Step::messagesLock(const char*)";
// Plain literals rather than __LINE__, so moving code about in this file leaves the trace output
// unchanged. Each number belongs with the function text above it.
constexpr int kMessagesLockLine = 1743;
constexpr char kMessagesReadLockFn[] = "void Step::messagesReadLock(const char*)";
constexpr int kMessagesReadLockLine = 1755;
constexpr char kMessagesUnlockFn[] = "void Step::messagesUnlock(const char*)";
constexpr int kMessagesUnlockLine = 1749;
constexpr char kExecutableLockFn[] = "void Step::executableLock(const char*)";
constexpr int kExecutableLockLine = 1723;
constexpr char kExecutableShareLockFn[] = "void Step::executableShareLock(const char*)";
constexpr int kExecutableShareLockLine = 1735;
constexpr char kExecutableUnLockFn[] = "void Step::executableUnLock(const char*)";
constexpr int kExecutableUnLockLine = 1729;
constexpr char kContextLockFn[] = "virtual void Step::contextLock(CvStream*)";
constexpr int kContextLockLine = 1693;
constexpr char kContextReadLockFn[] = "virtual void Step::contextReadLock(CvStream*)";
constexpr int kContextReadLockLine = 1703;
constexpr char kContextUnLockFn[] = "virtual void Step::contextUnLock(CvStream*)";
constexpr int kContextUnLockLine = 1713;

// The history file's records are written by the one thread that holds the
// step already; their stream carries this route-flag word.
constexpr unsigned kHistoryRoute = 0x27000000u;
}  // namespace

// When set, it replaces plain construction in createNew, which lets a program supply a class
// derived from Step. As a null constant it is ready before any dynamic initialization runs.
Step* (*Step::_allocFcn)() = nullptr;

Step* Step::createNew() {
  return _allocFcn ? _allocFcn() : new Step;
}

Step::Step() : _nodes(this) {
  _machine_usages.owner = 0;
}

// The migration list is looked up with get, not built, so destroying a step that never had one
// does not create it just to clear it.
Step::~Step() {
  _nodes.clearList();
  if (ContextList<Node>* m = _migration_nodes.get()) m->clearList();
  _machine_usages.clearList();
  _machines.clear();
}

// ---- Members made on first write ---------------------------------------------

namespace {
// The zero total an unmade one reads as: made once, never destroyed (threads
// may still read it while the process exits), never changed.
const Rusage& zero_usage() {
  // Initialization of a local static is thread-safe, so threads that arrive here together for the
  // first time still share one object.
  static const Rusage* const kZero = new Rusage;
  return *kZero;
}

// Walking a list does not change it: the cursor is the caller's.
template <class T>
T* next_of(const LazyMember<ContextList<T>>& list, typename ContextList<T>::cursor_t& c) {
  // The const_cast is needed because next is called on a non-const list, while the lazy member
  // hands a const method a const pointer. A list that was never made gives null at once, so a
  // caller's loop simply does not run.
  const ContextList<T>* l = list.get();
  return l ? const_cast<ContextList<T>*>(l)->next(c) : nullptr;
}

template <class T>
int count_of(const LazyMember<ContextList<T>>& list) {
  // Counting must not build the list: an unmade one counts as 0, which is also what lets encode
  // leave it out.
  const ContextList<T>* l = list.get();
  return l ? l->size() : 0;
}
}  // namespace

// Before the first write this refers to the shared zero object, not to the step. A reference kept
// from then does not follow the totals once they are made, so call again after a write or a
// recalculation.
const Rusage& Step::stepUsageTotal() const {
  const UsageTotals* t = _usage_totals.get();
  return t ? t->step : zero_usage();
}

const Rusage& Step::starterUsageTotal() const {
  const UsageTotals* t = _usage_totals.get();
  return t ? t->starter : zero_usage();
}

// Both totals live in one UsageTotals, so writing either one brings the other into being as well.
Rusage& Step::writeStepUsageTotal() {
  return _usage_totals.build().step;
}

Rusage& Step::writeStarterUsageTotal() {
  return _usage_totals.build().starter;
}

int Step::savedNodeCount() const {
  return count_of(_saved_nodes);
}

Node* Step::nextSavedNode(ContextList<Node>::cursor_t& c) const {
  return next_of(_saved_nodes, c);
}

int Step::networkUsageCount() const {
  return count_of(_network_usages);
}

CvNetworkUsage* Step::nextNetworkUsage(ContextList<CvNetworkUsage>::cursor_t& c) const {
  return next_of(_network_usages, c);
}

int Step::migrationNodeCount() const {
  return count_of(_migration_nodes);
}

Node* Step::nextMigrationNode(ContextList<Node>::cursor_t& c) const {
  return next_of(_migration_nodes, c);
}

// The function given to build sets owner before it returns the list, so the list is never handed
// over without that setting. decode relies on this method to have a list to route into.
ContextList<Node>& Step::writeMigrationNodes() {
  return _migration_nodes.build([] {
    auto* l = new ContextList<Node>;
    l->owner = 0;
    return l;
  });
}

string& Step::to_string(string& s) {
  s = _id;
  return s;
}

// ---- State ------------------------------------------------------------------

const char* Step::stateName(state_code s) {
  // The value may come from outside the enum, so both ends are checked before indexing: 26 gives
  // MIGRATE_TERMINATING, while 27 and -1 give UNKNOWN.
  int i = static_cast<int>(s);
  if (i < 0 || i >= static_cast<int>(sizeof kStateNames / sizeof kStateNames[0])) return "UNKNOWN";
  return kStateNames[i];
}

// True from the moment a step is pending until it reaches an end state, including while it is
// preempted or migrating. IDLE, HOLD, COMPLETED and the other states without a case give false
// through isMigrating.
bool Step::isRunningLike(state_code s) {
  switch (s) {
    case STATE_PENDING:
    case STATE_STARTING:
    case STATE_RUNNING:
    case STATE_COMPLETE_PENDING:
    case STATE_REJECT_PENDING:
    case STATE_REMOVE_PENDING:
    case STATE_VACATE_PENDING:
    case STATE_PREEMPTED:
    case STATE_PREEMPT_PENDING:
    case STATE_RESUME_PENDING:
      return true;
    default:
      return isMigrating(s);
  }
}

bool Step::isMigrating(state_code s) {
  switch (s) {
    case STATE_MIGRATE_PENDING:
    case STATE_MIGRATE_RUNNING:
    case STATE_MIGRATE_PAUSED:
    case STATE_MIGRATE_TERMINATING:
      return true;
    default:
      return false;
  }
}

void Step::state(state_code s) {
  // Setting the same state again must change nothing; otherwise the previous state would be
  // overwritten with the current one and the time of the last real change would be lost.
  if (s == _state) return;
  // Logged before the members change, so that three states can be shown. A step that went from
  // STARTING to RUNNING and now gets COMPLETED prints STARTING, RUNNING, COMPLETED.
  dprintfx(D_FULLDEBUG, "CV: Step %s: state change %s(old)->%s(cur)->%s(new)\n", _id.c_str(),
           stateName(previousState()), stateName(state()), stateName(s));
  // The old state has to be saved before _state is overwritten.
  _previous_state = _state;
  _state = s;
  _state_time = time(nullptr);
  // _state_word is a second copy of the state. Whatever writes _state must refresh it too, as
  // do_insert does after taking a state from a stream.
  _state_word = s;
}

// The argument selects one of three actions: 1 sets the hold and notes when it began, 0 lifts it
// and adds its length to the total, and other values lift it and restart the time stamp without
// adding anything.
void Step::setUserHold(int v) {
  time_t now = time(nullptr);
  if (v == 1) {
    setFlag(FLAG_USER_HOLD);
    _last_hold_time = now;
  } else if (v == 0) {
    clearFlag(FLAG_USER_HOLD);
    // A hold noted at 1000 and lifted at 1060 adds 60 seconds to _hold_time, which accumulates
    // over successive holds.
    _hold_time += now - _last_hold_time;
  } else {
    clearFlag(FLAG_USER_HOLD);
    _last_hold_time = now;
  }
}

// ---- Messages and their locks --------------------------------------------

void Step::messagesLock(const char* caller) {
  LockLabel l("messages lock in %s", caller);
  traced_lock_write(_messages_lock, kMessagesLockFn, kMessagesLockLine, l.text);
}

void Step::messagesReadLock(const char* caller) {
  LockLabel l("messages lock in %s", caller);
  traced_lock_read(_messages_lock, kMessagesReadLockFn, kMessagesReadLockLine, l.text);
}

// Ends a read hold as well as a write hold; getMessages and setMessages both finish with it.
void Step::messagesUnlock(const char* caller) {
  LockLabel l("messages lock in %s", caller);
  traced_unlock(_messages_lock, kMessagesUnlockFn, kMessagesUnlockLine, l.text);
}

void Step::executableLock(const char* caller) {
  LockLabel l("executable lock in %s", caller);
  traced_lock_write(_executable_lock, kExecutableLockFn, kExecutableLockLine, l.text);
}

// The reading counterpart of executableLock, on the same lock; executableUnLock releases either.
void Step::executableShareLock(const char* caller) {
  LockLabel l("executable lock in %s", caller);
  traced_lock_read(_executable_lock, kExecutableShareLockFn, kExecutableShareLockLine, l.text);
}

void Step::executableUnLock(const char* caller) {
  LockLabel l("executable lock in %s", caller);
  traced_unlock(_executable_lock, kExecutableUnLockFn, kExecutableUnLockLine, l.text);
}

// Appends, whereas setMessages replaces. Both take and release the lock themselves, so callers do
// not wrap them in messagesLock.
void Step::messages(const string& text) {
  static const char kFn[] = "void Step::messages(const String&)";
  messagesLock(kFn);
  _messages += text;
  messagesUnlock(kFn);
}

void Step::setMessages(const string& text) {
  static const char kFn[] = "void Step::setMessages(const String&)";
  messagesLock(kFn);
  _messages = text;
  messagesUnlock(kFn);
}

void Step::clearMessages() {
  static const char kFn[] = "void Step::clearMessages()";
  messagesLock(kFn);
  _messages = "";
  messagesUnlock(kFn);
}

// Clears the results of an earlier run but leaves _state alone, so the caller changes the state
// separately. Usage totals survive unless clear_usage is true.
void Step::restoreStepToIdle(bool clear_usage) {
  _completion_date = 0;
  _completion_code = 0;
  clearMessages();
  if (!clear_usage) return;
  // Totals that were never made already read as zero, so they are not built here just to be
  // cleared.
  if (UsageTotals* t = _usage_totals.get()) {
    t->step.clear();
    t->starter.clear();
  }
}

// Copies the text into the caller's string under the read lock and returns that string. No
// reference to _messages leaves the lock, so the result stays steady while other threads append.
const string& Step::getMessages(string& out) {
  static const char kFn[] = "const String& Step::getMessages(String&)";
  messagesReadLock(kFn);
  out = _messages;
  messagesUnlock(kFn);
  return out;
}

// ---- Context lock ----------------------------------------------------------

int Step::contextLockSkipped(CvStream* s) {
  if (s && s->routeFlag() == kHistoryRoute) return 1;
  int holder = writeLockHolder();
  // A holder of -1 means there is no thread to compare with, so locking goes ahead.
  if (holder == -1) return 0;
  Thread* self = Thread::getThread();
  // Code running without a Thread object cannot be matched to a holder and therefore locks
  // normally.
  return self && self->number() == holder;
}

// Carries out all three modes, so that request, hold and release are traced alike. The debug flags
// are read once at the start, which keeps the messages of one call consistent even if the flags
// change while it waits.
void Step::stepLock(StepLockMode mode, const char* fn, int line) {
  LockLabel l("Lock for Step %s", _id.c_str());
  bool traced = dprintf_flag_is_set(D_LOCKING);
  bool logged = dprintf_flag_is_set(D_LOCKLOG);
  if (mode == STEP_LOCK_RELEASE) {
    // The traces come before v, while the step is still held; afterwards another thread could
    // already have changed the lock value.
    if (traced)
      dprintfx(D_LOCKING, "%s-%d: Releasing lock on Step %s , value = %d\n", fn, line, _id.c_str(),
               _context_lock.value());
    if (logged) loglock(&_context_lock, LOCK_RELEASE, 2, fn, line, l.text);
    _context_lock.v();
    return;
  }
  bool write = mode == STEP_LOCK_WRITE;
  if (traced)
    dprintfx(D_LOCKING, "%s-%d: Attempting to lock Step %s for %s, value = %d\n", fn, line, _id.c_str(),
             write ? "write" : "read", _context_lock.value());
  // Recorded before the call that may block, so a thread stuck waiting shows a request with no
  // matching hold.
  if (logged) loglock(&_context_lock, LOCK_REQUEST, write ? 1 : 0, fn, line, l.text);
  if (write) {
    // p takes the lock for writing, pr for reading, and v gives back either.
    _context_lock.p();
  } else {
    _context_lock.pr();
  }
  if (traced)
    dprintfx(D_LOCKING, "%s: Got Step %s lock, value = %d\n", fn, write ? "write" : "read", _context_lock.value());
  if (logged) loglock(&_context_lock, LOCK_HOLD, write ? 1 : 0, fn, line, l.text);
}

void Step::contextLock(CvStream* s) {
  if (!contextLockSkipped(s)) stepLock(STEP_LOCK_WRITE, kContextLockFn, kContextLockLine);
}

void Step::contextReadLock(CvStream* s) {
  if (!contextLockSkipped(s)) stepLock(STEP_LOCK_READ, kContextReadLockFn, kContextReadLockLine);
}

void Step::contextUnLock(CvStream* s) {
  if (!contextLockSkipped(s)) stepLock(STEP_LOCK_RELEASE, kContextUnLockFn, kContextUnLockLine);
}

// ---- References ------------------------------------------------------------

int Step::get_ref(const char* label) {
  // The id is copied before the count changes, and the log line uses only local values.
  string id = _id;
  int n = ++ref_count_;
  dprintfx(D_REFCOUNT, "+REF(STEP): %s: count incremented to %d, label %s.\n", id.c_str(), n,
           label ? label : "NULL");
  return n;
}

// Drops one reference and destroys the step when the count reaches 0, so after a return of 0 the
// pointer must not be used. Steps counted this way have to be allocated with new.
int Step::rel_ref(const char* label) {
  // Needed because the log line below runs after the possible delete. Even when references remain,
  // another thread may drop the last one as soon as the count is lowered.
  string id = _id;
  int n = --ref_count_;
  // A negative count means more releases than references; the process stops here instead of
  // destroying the step a second time.
  if (n < 0) abort();
  if (n == 0) delete this;
  dprintfx(D_REFCOUNT, "-REF(STEP): %s: count decremented to %d, label %s.\n", id.c_str(), n,
           label ? label : "NULL");
  return n;
}

// ---- List behaviour ------------------------------------------------------

Step* Step::getFirstJobStep(cursor_t& cursor) {
  cursor = nullptr;
  return this;
}

Step* Step::getNextJobStep(cursor_t&) {
  return nullptr;
}

int Step::matches(Element* k) {
  // Only a string element can match, and it must equal the whole id. A null key or one of another
  // type is simply no match.
  if (!k || k->type() != CV_StringType) return 0;
  string t;
  k->to_string(t);
  return t == _id;
}

int Step::enableRoute() {
  return route_admits(this);
}

// Joins the job's id and the step number, so job id host.12 and number 3 give host.12.3. Without a
// job the part before the dot is empty, so _job and _number need to be set first.
void Step::createId() {
  string base = _job ? _job->id() : string();
  _id = base + "." + string(_number);
}

const string& Step::resmgrid() {
  // Built on first use and then kept. The id and the job's schedd host should be settled before
  // the first call, since later changes to them show only after createResMgrId runs again.
  if (_resmgr_id.empty()) createResMgrId();
  return _resmgr_id;
}

void Step::createResMgrId() {
  // Step host.12.3 with schedd host node1 becomes host.12.3@node1; without a job nothing follows
  // the at sign.
  string host = _job ? _job->scheddHost() : string();
  _resmgr_id = _id + "@" + host;
}

namespace {
// A time of the step as the dump shows it: local time, "-" when unset.
string dump_time(time_t t) {
  if (t <= 0) return string("-");
  struct tm tm;
  char buf[32];
  // localtime_r fills the caller's own struct, so threads dumping at the same time do not disturb
  // each other. The format needs 19 characters for a four-digit year, well within the buffer; a
  // failed conversion prints a question mark.
  if (!localtime_r(&t, &tm) || strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0) return string("?");
  return string(buf);
}
}  // namespace

void Step::printMe(string& out) {
  Credential* owner = _job ? _job->credential() : nullptr;
  // Replaces what the caller's string held; the lines after this one append. A step without a job
  // or credential prints dashes for the missing parts.
  out = string::format("Step %s (%s)\n", _id.c_str(), _name.c_str());
  out += string::format("  Job:        %s, owner %s, %s\n", _job ? _job->id().c_str() : "-",
                        owner ? owner->userName().c_str() : "-",
                        _job && _job->stepType() == Job::INTERACTIVE ? "interactive" : "batch");
  out += string::format("  State:      %s since %s (was %s)\n", stateName(state()),
                        dump_time(_state_time).c_str(), stateName(previousState()));
  out += string::format("  Priority:   %d, starts %d, flags 0x%x\n", _priority, _start_count, flags());
  // The strings returned by dump_time are temporaries that live until the end of the full
  // statement, so their c_str pointers remain valid during the format call.
  out += string::format("  Times:      dispatched %s, started %s, completed %s (code %d)\n",
                        dump_time(_dispatch_time).c_str(), dump_time(_start_time).c_str(),
                        dump_time(_completion_date).c_str(), _completion_code);
  out += string::format("  Nodes:      %d, task instances %d\n", nodeCount(), taskInstanceCount());
  out += string::format("  Machines:   %d", machineCount());
  MachineAttrSet<Status>::cursor_t c = nullptr;
  for (CvMachine* m = _machines.first(c); m; m = _machines.next(c)) {
    // The cursor that found the machine also finds its Status, so it must be read before next
    // moves it on.
    Status* st = _machines.attributeAt(c);
    out += string::format(" %s(%s)", m->name(), st ? st->stateName() : "-");
  }
  out += "\n";
}

// ---- Nodes and tasks -----------------------------------------------------

void Step::addNode(Node* n) {
  if (!n) return;
  // The index is taken from the size before the append, so nodes are numbered 0, 1, 2 in list
  // order, matching their positions.
  n->index(_nodes.size());
  _nodes.append(n);
}

Task* Step::getTask(int node, int task) {
  Node* n = _nodes.at(node);
  return n ? n->task(task) : nullptr;
}

// Searches node by node and task by task, and returns the first instance with this id, or null.
// Each inner list needs a fresh null cursor, or its walk would not start at the beginning.
TaskInstance* Step::getTaskInstance(int id) {
  ContextList<Node>::cursor_t nc = nullptr;
  for (Node* n = _nodes.next(nc); n; n = _nodes.next(nc)) {
    ContextList<Task>::cursor_t tc = nullptr;
    for (Task* t = n->tasks().next(tc); t; t = n->tasks().next(tc)) {
      ContextList<TaskInstance>::cursor_t ic = nullptr;
      for (TaskInstance* ti = t->taskInstances().next(ic); ti; ti = t->taskInstances().next(ic))
        if (ti->id() == id) return ti;
    }
  }
  return nullptr;
}

// Gives a pointer to the master task's own variables, not a copy, and null when no task is marked
// as master.
TaskVars* Step::getTaskVars() {
  Task* t = masterTask();
  return t ? &t->taskVars() : nullptr;
}

Task* Step::masterTask() {
  ContextList<Node>::cursor_t nc = nullptr;
  for (Node* n = _nodes.next(nc); n; n = _nodes.next(nc)) {
    ContextList<Task>::cursor_t tc = nullptr;
    for (Task* t = n->tasks().next(tc); t; t = n->tasks().next(tc))
      if (t->isMaster()) return t;
  }
  return nullptr;
}

// Adds up the counts the tasks report: one node with tasks of 4 and 2 instances and another with a
// task of 3 give 9.
int Step::taskInstanceCount() {
  int count = 0;
  ContextList<Node>::cursor_t nc = nullptr;
  for (Node* n = _nodes.next(nc); n; n = _nodes.next(nc)) {
    ContextList<Task>::cursor_t tc = nullptr;
    for (Task* t = n->tasks().next(tc); t; t = n->tasks().next(tc)) count += t->taskInstanceCount();
  }
  return count;
}

// ---- Machine usages --------------------------------------------------------

MachineUsage* Step::findMachineUsage(const string& machine) {
  // The name is wrapped in a string element because matches compares elements. The loop stops
  // through found rather than by returning, so that the key is deallocated on each path.
  Element* k = Element::allocate_string(machine);
  MachineUsage* found = nullptr;
  ContextList<MachineUsage>::cursor_t c = nullptr;
  for (MachineUsage* u = _machine_usages.next(c); u && !found; u = _machine_usages.next(c))
    if (u->matches(k)) found = u;
  k->deallocate();
  return found;
}

MachineUsage* Step::insertMachineUsage(const string& machine) {
  // Looking first keeps one usage per machine: asking twice for the same name returns the same
  // object.
  MachineUsage* u = findMachineUsage(machine);
  if (u) return u;
  u = new MachineUsage(machine);
  ContextList<MachineUsage>::cursor_t c = nullptr;
  _machine_usages.insert_last(u, c);
  return u;
}

void Step::recalcUsageTotal() {
  // Totals of no usage at all stay the shared zero ones.
  UsageTotals* t = _usage_totals.get();
  // Old sums are cleared before adding, so calling this repeatedly gives the same totals rather
  // than growing ones.
  if (t) {
    t->step.clear();
    t->starter.clear();
  }
  MachineAttrSet<Status>::cursor_t c = nullptr;
  for (CvMachine* m = _machines.first(c); m; m = _machines.next(c)) {
    Status* st = _machines.attributeAt(c);
    DispatchUsage* du = st ? st->dispatchUsage() : nullptr;
    // Machines without a status, or with a status that has no dispatch usage, add nothing.
    if (!du) continue;
    // Built only when the first real usage turns up; later machines reuse the pointer.
    if (!t) t = &_usage_totals.build();
    t->step.accumUsage(du->step_usage);
    t->starter.accumUsage(du->starter_usage);
  }
}

// ---- Routing ---------------------------------------------------------------

int Step::encode(CvStream& s) {
  if (!model::put_fields(s, *this, kFields, kCount, kEncode)) return 0;
  string text;
  // Works on a copy so that the messages lock is not held while the stream is written.
  getMessages(text);
  int ok = put_string(s, CV_VarStepMessages, text);
  // Failures are reported regardless of flags, successes only when D_ROUTE is on.
  if (!ok || dprintf_flag_is_set(D_ROUTE)) model::report_route(ok, CV_VarStepMessages, kEncode);
  if (!ok) return 0;
  if (!model::put_object(s, CV_VarStepVars, _vars, kEncode) ||
      !model::put_object(s, CV_VarStepNodes, _nodes, kEncode) ||
      !model::put_object(s, CV_VarStepMachineUsage, _machine_usages, kEncode))
    return 0;
  // The count check also guards the dereference: an unmade list counts as 0, so get cannot be null
  // in the second half.
  if (migrationNodeCount() > 0 &&
      !model::put_object(s, CV_VarStepMigrationNodes, *_migration_nodes.get(), kEncode))
    return 0;
  if (_machines.count() > 0 && !_machines.encode(s, CV_VarStepMachines, kEncode)) return 0;
  if (networkUsageCount() > 0 &&
      !model::put_object(s, CV_VarStepNetworkUsages, *_network_usages.get(), kEncode))
    return 0;
  if (_startd_enforce_wall_clock) {
    ok = put_int(s, CV_VarStepStartdEnforceWallClock, _startd_enforce_wall_clock);
    if (!ok || dprintf_flag_is_set(D_ROUTE)) model::report_route(ok, CV_VarStepStartdEnforceWallClock, kEncode);
    if (!ok) return 0;
  }
  if (_history_written) {
    ok = put_int(s, CV_VarStepHistoryWritten, _history_written);
    if (!ok || dprintf_flag_is_set(D_ROUTE)) model::report_route(ok, CV_VarStepHistoryWritten, kEncode);
    if (!ok) return 0;
  }
  // The container and binding fields follow only when set.
  auto put_set_int = [&](CV_Specification id, int v) {
    // Zero means there is nothing to send and counts as success, so the chain of calls below
    // carries on; only a failed write stops it.
    if (!v) return true;
    int r = put_int(s, id, v);
    if (!r || dprintf_flag_is_set(D_ROUTE)) model::report_route(r, id, kEncode);
    return r != 0;
  };
  auto put_set_string = [&](CV_Specification id, const string& v) {
    if (v.length() == 0) return true;
    int r = put_string(s, id, v);
    if (!r || dprintf_flag_is_set(D_ROUTE)) model::report_route(r, id, kEncode);
    return r != 0;
  };
  if (!put_set_int(CV_VarStepContainerStep, _container_step) ||
      !put_set_string(CV_VarStepRequestedReservationId, _requested_reservation_id) ||
      !put_set_string(CV_VarStepFlexReservationId, _flex_reservation_id) ||
      !put_set_int(CV_VarStepReservationBinding, _reservation_binding))
    return 0;
  return 1;
}

// Nested objects are read straight into the members. Lists made on demand are built here first, so
// the stream has something to fill.
int Step::decode(CV_Specification id, CvStream& s) {
  switch (id) {
    case CV_VarStepVars:
      return s.route(static_cast<Element&>(_vars));
    case CV_VarStepNodes:
      return s.route(static_cast<Element&>(_nodes));
    case CV_VarStepMachineUsage:
      return s.route(static_cast<Element&>(_machine_usages));
    case CV_VarStepMigrationNodes:
      return s.route(static_cast<Element&>(writeMigrationNodes()));
    case CV_VarStepMachines:
      return _machines.decode_set(s);
    case CV_VarStepNetworkUsages:
      return s.route(static_cast<Element&>(_network_usages.build()));
    default:
      return Context::decode(id, s);
  }
}

// Stores one value and returns nonzero on success. Ids without a kFields row are dealt with first,
// because take_field is given only that table.
int Step::do_insert(CV_Specification id, Element* value) {
  if (id == CV_VarStepMessages) {
    string text;
    if (!take_string(value, text)) return 0;
    // Goes through setMessages so that the text is replaced under the messages lock.
    setMessages(text);
    return 1;
  }
  if (id == CV_VarStepStartdEnforceWallClock) return take_int(value, _startd_enforce_wall_clock);
  if (id == CV_VarStepHistoryWritten) return take_int(value, _history_written);
  if (id == CV_VarStepContainerStep) return take_int(value, _container_step);
  if (id == CV_VarStepRequestedReservationId) return take_string(value, _requested_reservation_id);
  if (id == CV_VarStepFlexReservationId) return take_string(value, _flex_reservation_id);
  if (id == CV_VarStepReservationBinding) return take_int(value, _reservation_binding);
  int r = model::take_field(*this, kFields, kCount, id, value);
  // A negative result from take_field is passed on as success, and the state copy below is then
  // left alone.
  if (r < 0) return 1;
  // The table writes _state directly, bypassing state(), so the second copy has to be brought in
  // line here. The previous state and the state time are not touched, as they have rows of their
  // own.
  if (r && id == CV_VarStepState) _state_word = _state;
  return r;
}

Element* Step::fetch(CV_Specification id) {
  if (id == CV_VarStepMessages) {
    string text;
    // The element is made from a local copy, so the lock is already released when it is allocated.
    return Element::allocate_string(getMessages(text));
  }
  return model::fetch_field(*this, kFields, kCount, id);
}
