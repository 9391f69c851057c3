/*
 * Holds the daemon's working record of a step: its machine array, its locks, its outstanding
 * transactions and its filing on each machine's queue. createMachineList copies the step's
 * machines into indexed slots; the index forms of enqueueStep, dequeueStep and requeueStep turn a
 * slot into a machine and its Status, then call the forms that do the work. Those change the
 * Status and the machine's listing together, and each listing holds a reference on this record.
 * Transactions are likewise referenced while they are in the active list, and whoever removes one
 * releases it.
 */
#include "ScheddStep.h"

#include <cstdio>
#include <cstring>

#include "net/OutboundTransAction.h"
#include "job/DispatchUsage.h"
#include "job/MachineUsage.h"
#include "job/StepWalk.h"
#include "job/TaskVars.h"
#include "KmStep.h"
#include "ScheddJob.h"
#include "ScheddLockGuards.h"
#include "ScheddMachine.h"
#include "thread/LockTrace.h"
#include "thread/SemaphoreGuard.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
constexpr DebugFlags kMachineListCategory = 0x18000;

// The states in which a step is listed on its machine's queue. The pending states and PREEMPTED
// count, since the step still occupies the machine's list until it is dequeued.
bool queued_state(Status::state_code s) {
  switch (s) {
    case Status::STATE_PENDING:
    case Status::STATE_READY:
    case Status::STATE_RUNNING:
    case Status::STATE_COMPLETE_PENDING:
    case Status::STATE_REJECT_PENDING:
    case Status::STATE_REMOVE_PENDING:
    case Status::STATE_VACATE_PENDING:
    case Status::STATE_MACHINE_DOWN:
    case Status::STATE_PREEMPTED:
    case Status::STATE_PREEMPT_PENDING:
    case Status::STATE_RESUME_PENDING:
      return true;
    default:
      return false;
  }
}

// States that are recorded in the Status without listing the step. A state in neither group is
// ignored by enqueueStep.
bool resting_state(Status::state_code s) {
  return s == Status::STATE_IDLE || s == Status::STATE_COMPLETED || s == Status::STATE_REMOVED;
}

// t is printed only as an address and never followed, so callers may trace it after the release
// that could have destroyed it.
void trace_transaction(const char* fn, OutboundTransAction* t, int count, bool up) {
  dprintfx(D_REFCOUNT,
           up ? "%s: Transaction[%p] reference count incremented to %d\n"
              : "%s: Transaction[%p] reference count decremented to %d\n",
           fn, static_cast<void*>(t), count);
}
}  // namespace

// Rebuilds the filing from the states already stored in the step: a machine in RUNNING gets this
// record listed on its queue, one in COMPLETED does not. The id is copied so that traces work
// without a step.
ScheddStep::ScheddStep(KmStep* s) : step(s) {
  ssid = step ? step->id() : string();
  if (!step || step->machineCount() <= 0) return;
  createMachineList();
  for (int i = 0; i < machine_count; ++i) {
    if (!machine_list[i]) continue;
    Status* st = step->machineStatus(machine_list[i]->name());
    if (st) enqueueStep(i, st->state());
  }
}

ScheddStep::~ScheddStep() {
  if (schedd_job) schedd_job->rel_jobRef("virtual ScheddStep::~ScheddStep()");
  freeMachineList();
  delete taskVars;
}

// Frees the arrays only; the machines and Status objects they point to belong elsewhere. Pointers
// and count are cleared because createMachineList calls this before each rebuild and the
// destructor calls it again.
void ScheddStep::freeMachineList() {
  delete[] completion_record;
  delete[] mach_flags;
  delete[] machine_list;
  completion_record = nullptr;
  mach_flags = nullptr;
  machine_list = nullptr;
  machine_count = 0;
}

// ---- References ------------------------------------------------------------

void ScheddStep::get_stepRef(const char* label) {
  int n = Context::get_ref(label);
  dprintfx(D_REFCOUNT, "%s: Step %s stepRef count incremented to %d.\n", label, ssid.c_str(), n);
}

void ScheddStep::rel_stepRef(const char* label) {
  // The count is read before the release because the last release deletes this record, after which
  // ssid could not be printed. With a count of 1 the trace shows 0 and the deletion is logged as
  // well.
  int c = display_ref();
  dprintfx(D_REFCOUNT, "%s: Step %s stepRef count decremented to %d.\n", label, ssid.c_str(), c - 1);
  if (c == 1)
    dprintfx(D_ALWAYS, "%s: Step %s stepRef count decremented to 0. ScheddStep deleted.\n", label,
             ssid.c_str());
  Context::rel_ref(label);
}

// ---- Locks -----------------------------------------------------------------

void ScheddStep::Lock(const char*) {
  const char* fn = "void ScheddStep::Lock(const char*)";
  // Without a step nothing is locked, and UnLock likewise releases nothing, so the pair stays
  // balanced.
  if (!step) {
    dprintfx(D_LOCKING, "%s: Attempt to lock null Step exclusive at line %d\n", fn, __LINE__);
    return;
  }
  step->stepLock(Step::STEP_LOCK_WRITE, fn, __LINE__);
  // The step lock is the lock the step is routed under: the holder routes
  // the step (to the spool, into a job buffer) without taking it again.
  if (Thread* self = Thread::getThread()) step->write_lock_holder = self->number();
}

void ScheddStep::ShareLock(const char*) {
  const char* fn = "void ScheddStep::ShareLock(const char*)";
  if (!step) {
    dprintfx(D_LOCKING, "%s: Attempt to lock null Step shared at line %d\n", fn, __LINE__);
    return;
  }
  // A shared hold does not set write_lock_holder, which names the exclusive holder only.
  step->stepLock(Step::STEP_LOCK_READ, fn, __LINE__);
}

void ScheddStep::UnLock(const char*) {
  const char* fn = "void ScheddStep::UnLock(const char*)";
  if (!step) {
    dprintfx(D_LOCKING, "%s: Attempt to release lock on null Step at line %d\n", fn, __LINE__);
    return;
  }
  Thread* self = Thread::getThread();
  // This function ends both kinds of hold, so the mark is cleared only if it names this thread. It
  // has to happen before the release: afterwards another writer may already have put its own
  // number there.
  if (self && step->write_lock_holder == self->number()) step->write_lock_holder = -1;
  step->stepLock(Step::STEP_LOCK_RELEASE, fn, __LINE__);
}

void ScheddStep::activeTransactionsLock(const char* caller) {
  LockLabel l("activeTransactions lock in %s", caller);
  traced_lock_write(activeTrans_lock, __PRETTY_FUNCTION__, __LINE__, l.text);
}

void ScheddStep::activeTransactionsShareLock(const char* caller) {
  LockLabel l("activeTransactions lock in %s", caller);
  traced_lock_read(activeTrans_lock, __PRETTY_FUNCTION__, __LINE__, l.text);
}

void ScheddStep::activeTransactionsUnLock(const char* caller) {
  LockLabel l("activeTransactions lock in %s", caller);
  traced_unlock(activeTrans_lock, __PRETTY_FUNCTION__, __LINE__, l.text);
}

// The total usage lock keeps its own trace texts over p(), pr() and v(),
// which carry no attributes.
void ScheddStep::totalUsageLock() NO_THREAD_SAFETY_ANALYSIS {
  const char* fn = "void ScheddStep::totalUsageLock()";
  LockLabel l("total usage lock for %s", ssid.c_str());
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s: Attempting to lock total usage of %s for write, value = %d\n", fn, ssid.c_str(),
             _usageLock.value());
  // The request is logged before the wait and the hold after it, so a thread stuck on the lock
  // shows up as a request with no matching hold. The third argument is 1 for write, 0 in the read
  // form and 2 in the release.
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&_usageLock, LOCK_REQUEST, 1, fn, __LINE__, l.text);
  _usageLock.p();
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s, : Got total usage lock for write, value = %d\n", fn, _usageLock.value());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&_usageLock, LOCK_HOLD, 1, fn, __LINE__, l.text);
}

void ScheddStep::totalUsageLockRead() NO_THREAD_SAFETY_ANALYSIS {
  const char* fn = "void ScheddStep::totalUsageLockRead()";
  LockLabel l("total usage lock for %s", ssid.c_str());
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s: Attempting to lock total usage of %s for read, value = %d\n", fn, ssid.c_str(),
             _usageLock.value());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&_usageLock, LOCK_REQUEST, 0, fn, __LINE__, l.text);
  _usageLock.pr();
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s: Got total usage lock for read, value = %d\n", fn, _usageLock.value());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&_usageLock, LOCK_HOLD, 0, fn, __LINE__, l.text);
}

void ScheddStep::totalUsageUnLock() NO_THREAD_SAFETY_ANALYSIS {
  const char* fn = "void ScheddStep::totalUsageUnLock()";
  LockLabel l("total usage lock for %s", ssid.c_str());
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s: Releasing total usage lock of %s , value = %d\n", fn, ssid.c_str(),
             _usageLock.value());
  // Logged while the lock is still held, so the next owner's hold cannot appear in the log ahead
  // of this release.
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&_usageLock, LOCK_RELEASE, 2, fn, __LINE__, l.text);
  _usageLock.v();
}

// ---- Machine list ----------------------------------------------------------

void ScheddStep::createMachineList() {
  reject_mach = -1;
  freeMachineList();
  if (!step) return;
  int n = step->machineCount();
  if (n <= 0) return;
  // The arrays start zeroed, and machine_count is the announced count, not the number of machines
  // found. If 4 are announced and the walk yields 3, slot 3 stays null, which is why users of the
  // list test the slot. The bound on i covers a walk that yields more.
  mach_flags = new int[n]();
  completion_record = new Status*[n]();
  machine_list = new CvMachine*[n]();
  machine_count = n;
  MachineAttrSet<Status>::cursor_t c = nullptr;
  int i = 0;
  for (CvMachine* m = step->getFirstMachine(c); m && i < n; m = step->getNextMachine(c)) {
    machine_list[i++] = m;
    dprintfx(kMachineListCategory, "createMachineList: Step %s on %s.\n", ssid.c_str(), m->name());
    m->get_addr_info();
  }
}

int ScheddStep::machineIndex(const CvMachine* m) const {
  for (int i = 0; i < machine_count; ++i)
    if (machine_list[i] == m) return i;
  return -1;
}

// Compares by name instead of by pointer and skips empty slots; the first match wins, and -1 means
// the step has no such machine.
int ScheddStep::machineIndex(const string& name) const {
  for (int i = 0; i < machine_count; ++i)
    if (machine_list[i] && Machine::nameCompare(machine_list[i]->name(), name.c_str()) == 0) return i;
  return -1;
}

CvMachine* ScheddStep::getPrimaryMachine() {
  if (!step) return nullptr;
  const TaskInstance* primary = nullptr;
  Job* job = step->job();
  // An interactive job's primary is the first task instance found with index 0; for other jobs it
  // is the first instance of the master task. The result is null if there is no such instance or
  // its machine is not in the list.
  if (job && job->stepType() == Job::INTERACTIVE) {
    for_each_task_instance(step, [&](Node*, Task*, TaskInstance* ti) {
      // Returning false continues the walk and true ends it.
      if (ti->index() != 0) return false;
      primary = ti;
      return true;
    });
  } else if (Task* master = step->masterTask()) {
    if (master->taskInstanceCount() > 0) primary = master->taskInstance(0);
  }
  if (!primary) return nullptr;
  int i = machineIndex(primary->machineName());
  return i >= 0 ? machine_list[i] : nullptr;
}

// Swaps one machine of the step for another in three stages: the step's own records under both
// record locks, then this record's slot, then the listing on the machine queues. The caller needs
// its own reference on this record, because the source's listing is released before the target's
// is taken.
void ScheddStep::replaceMigrationMachine(const string& fromHost, const string& toHost) {
  const char* fn = "void ScheddStep::replaceMigrationMachine(string&, string&)";
  Ref<Machine> from = Ref<Machine>::adopt(Machine::find_machine(fromHost.c_str(), 1), fn);
  Ref<Machine> to = Ref<Machine>::adopt(Machine::find_machine(toHost.c_str(), 1), fn);
  auto* from_m = dynamic_cast<CvMachine*>(from.get());
  auto* to_m = dynamic_cast<CvMachine*>(to.get());
  // Equal machines are turned away here, since the code below would otherwise request the same
  // record lock twice.
  if (!step || !from_m || !to_m || from_m == to_m) return;
  {
    // The source's record lock first, then the target's.
    dprintfx(D_LOCKING, "%s: Requesting lock for machine %s.\n", fn, from_m->name());
    SemaphoreGuard fromHold(from_m->recordLock(), SemaphoreGuard::WRITE);
    dprintfx(D_LOCKING, "%s: Acquired lock for machine %s.\n", fn, from_m->name());
    dprintfx(D_LOCKING, "%s: Requesting lock for machine %s.\n", fn, to_m->name());
    SemaphoreGuard toHold(to_m->recordLock(), SemaphoreGuard::WRITE);
    dprintfx(D_LOCKING, "%s: Acquired lock for machine %s.\n", fn, to_m->name());
    step->replaceMigrationMachine(*from_m, *to_m);
    // Released by hand, not at the end of the scope, so that each trace follows the actual
    // release.
    fromHold.release();
    dprintfx(D_LOCKING, "%s: Released lock for machine %s.\n", fn, from_m->name());
    toHold.release();
    dprintfx(D_LOCKING, "%s: Released lock for machine %s.\n", fn, to_m->name());
  }
  Status* to_status = step->machineStatus(to_m->name());
  // The slot still holds the source at this point. If the source has no slot, neither the list nor
  // the queues are changed.
  int i = machineIndex(from_m);
  if (i < 0) return;
  machine_list[i] = to_m;
  completion_record[i] = to_status;
  // The step's listing on the source's queue moves with it: left there, the
  // source would keep finding the step (and a reference to it) after the
  // step has left the machine, and the target would never find it.
  auto* from_sm = dynamic_cast<ScheddMachine*>(from_m);
  auto* to_sm = dynamic_cast<ScheddMachine*>(to_m);
  if (from_sm && to_sm && to_status && queued_state(to_status->state())) {
    from_sm->dequeueStep(this);
    to_sm->enqueueStep(this);
  }
}

ScheddMachine* ScheddStep::scheddMachine(int i) {
  // A bad index, an empty slot and a machine that is not a ScheddMachine all give null, so callers
  // need a single test.
  if (i < 0 || i >= machine_count || !machine_list[i]) return nullptr;
  return dynamic_cast<ScheddMachine*>(machine_list[i]);
}

// ---- Active transactions ---------------------------------------------------

void ScheddStep::enqueued(OutboundTransAction* t) {
  const char* fn = "void ScheddStep::enqueued(OutboundTransAction*)";
  ActiveTransactionsGuard g(*this, TracedLock::WRITE, fn);
  activeTransActions.insert_last(t);
  // Taken under the lock, so that a dequeued call on another thread cannot release the list's
  // reference before it exists.
  int n = t->get_ref(fn);
  trace_transaction(fn, t, n, true);
}

void ScheddStep::dequeued(OutboundTransAction* t) {
  const char* fn = "void ScheddStep::dequeued(OutboundTransAction*)";
  ActiveTransactionsGuard g(*this, TracedLock::WRITE, fn);
  UiList<OutboundTransAction>::cursor_t c = nullptr;
  OutboundTransAction* found = activeTransActions.delete_elem(t, c);
  // The lock is dropped first because the release below may destroy the transaction.
  g.release();
  // Not found means purgeTransActions has taken the transaction, or it was never listed; the
  // reference is then not this call's to release.
  if (!found) return;
  int n = t->rel_ref(fn);
  trace_transaction(fn, t, n, false);
}

void ScheddStep::purgeTransActions() {
  const char* fn = "void ScheddStep::purgeTransActions()";
  UiList<OutboundTransAction> taken;
  {
    ActiveTransactionsGuard g(*this, TracedLock::WRITE, fn);
    while (OutboundTransAction* t = activeTransActions.delete_first()) taken.insert_last(t);
  }
  // The entries were moved to a private list so that purge runs without the lock. Should a purge
  // lead back to dequeued, that call can take the lock, finds nothing, and leaves the release to
  // this loop.
  while (OutboundTransAction* t = taken.delete_first()) {
    t->purge();
    int n = t->rel_ref(fn);
    trace_transaction(fn, t, n, false);
  }
}

// The four pending states count as not ended whatever isTerminated says, because the machine's
// part is still being wound up. A null status has not ended either.
bool ScheddStep::statusHasEnded(const Status* st) {
  if (!st) return false;
  switch (st->state()) {
    case Status::STATE_COMPLETE_PENDING:
    case Status::STATE_REJECT_PENDING:
    case Status::STATE_REMOVE_PENDING:
    case Status::STATE_VACATE_PENDING:
      return false;
    default:
      return st->isTerminated() != 0;
  }
}

int ScheddStep::activeTransactionCount() {
  // The count is a snapshot; it may change as soon as the shared lock is dropped.
  const char* fn = "int ScheddStep::activeTransactionCount()";
  ActiveTransactionsGuard g(*this, TracedLock::READ, fn);
  return activeTransActions.size();
}

// ---- Usage -----------------------------------------------------------------

void ScheddStep::initDispatchUsage(CvMachine* m, Status* status, bool create) {
  if (!step || !m || !status) return;
  auto* du = new DispatchUsage;
  // This reference keeps the new usage alive while it is handed to the status and the machine
  // usage, and is dropped at the end. When create is false and the machine has no usage entry,
  // only the status receives it.
  du->get_ref(__PRETTY_FUNCTION__);
  string name(m->name());
  MachineUsage* mu = create ? step->insertMachineUsage(name) : step->findMachineUsage(name);
  status->dispatchUsage(du);
  if (mu) mu->addDispatchUsage(du);
  du->rel_ref(__PRETTY_FUNCTION__);
}

// ---- Per-machine state filing ----------------------------------------------

Status::state_code ScheddStep::enqueueStep(ScheddMachine* m, Status* status, Status::state_code s) {
  // A queued state is stored and the step listed, a resting state is only stored, and others leave
  // the Status as it was. The returned state is what the Status now holds, so it can differ from
  // s. A null machine still gets its state stored.
  if (queued_state(s)) {
    status->state(s);
    if (m) m->enqueueStep(this);
  } else if (resting_state(s)) {
    status->state(s);
  }
  return status->state();
}

void ScheddStep::dequeueStep(ScheddMachine* m, Status* status) {
  // Without a machine the Status is left untouched as well, not set to IDLE.
  if (!m) return;
  m->dequeueStep(this);
  status->state(Status::STATE_IDLE);
}

// Dequeuing first keeps the step from being listed twice. Going from RUNNING to VACATE_PENDING
// removes the old listing, passes through IDLE and adds a new one; going to COMPLETED removes it
// and adds none. If s is in neither group, a step with a machine ends up IDLE.
Status::state_code ScheddStep::requeueStep(ScheddMachine* m, Status* status, Status::state_code s) {
  dequeueStep(m, status);
  return enqueueStep(m, status, s);
}

Status::state_code ScheddStep::enqueueStep(int i, Status::state_code s) {
  ScheddMachine* m = scheddMachine(i);
  if (!m) {
    dprintfx(D_ALWAYS, "enqueueStep: Unable to find machine object, index(%d) for non-idle step %s.\n", i,
             ssid.c_str());
    // UNINITIALIZED tells the caller that nothing was filed or stored; the same answer is given
    // when the machine has no Status in this step.
    return Status::STATE_UNINITIALIZED;
  }
  Status* status = step->machineStatus(m->name());
  if (!status) {
    dprintfx(D_ALWAYS, "enqueueStep: Status requested for machine %s (index(%d) not allocated to step %s.\n",
             m->name(), i, ssid.c_str());
    return Status::STATE_UNINITIALIZED;
  }
  return enqueueStep(m, status, s);
}

void ScheddStep::dequeueStep(int i) {
  ScheddMachine* m = scheddMachine(i);
  if (!m) {
    dprintfx(D_ALWAYS, "dequeueStep: Unable to find machine object, index(%d) for step %s.\n", i,
             ssid.c_str());
    return;
  }
  Status* status = step->machineStatus(m->name());
  if (!status) {
    dprintfx(D_ALWAYS, "dequeueStep: Status requested for machine %s (index(%d) not allocated to step %s.\n",
             m->name(), i, ssid.c_str());
    return;
  }
  dequeueStep(m, status);
}

// Each half resolves the index for itself, so a bad index is logged twice and gives UNINITIALIZED.
Status::state_code ScheddStep::requeueStep(int i, Status::state_code s) {
  dequeueStep(i);
  return enqueueStep(i, s);
}

void ScheddStep::initStatus() {
  if (!step) return;
  Status::state_code s = step->establishMachineState();
  // Read once before the loop, because inserting the first machine's usage would make the count
  // nonzero. With three machines and no usages, all three get an entry; a test inside the loop
  // would stop after the first.
  bool no_usages = step->machineUsageCount() == 0;
  MachineAttrSet<Status>::cursor_t c = nullptr;
  for (CvMachine* m = step->getFirstMachine(c); m; m = step->getNextMachine(c)) {
    Status* status = step->machineStatus(m->name());
    if (!status) continue;
    initDispatchUsage(m, status, no_usages);
    // Every machine with a Status gets a fresh dispatch usage, but only those still IDLE are filed
    // under the established state; the rest keep their state and listing.
    if (status->state() == Status::STATE_IDLE) requeueStep(dynamic_cast<ScheddMachine*>(m), status, s);
  }
}
