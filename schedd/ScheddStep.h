// ScheddStep is the scheduling daemon's live record of one job step: the
// step (a KmStep, owned by its job), the machines of the current dispatch as
// an array the per-machine state code indexes (machine_list, with the
// parallel arrays completion_record and mach_flags), the outbound
// transactions still in flight for the step, the reject bookkeeping and the
// usage totals. The record is a Context only to be reference counted and
// listed; it never travels (encode and decode move nothing and succeed).
//
// Ownership: reference counted (get_stepRef/rel_stepRef, traced); the last
// release deletes the record. Holders: the daemon's step tree, each machine
// queue that lists the step, each outbound step transaction, each thread or
// lookup that holds it. `step` is not a reference (the job owns its steps and
// schedd_job holds the job); whoever sets schedd_job gives the record one job
// reference, which the destructor releases.
//
// Failure roll-up cache: a roll-up usage report that reaches the daemon from
// a machine below the first level of the step's reporting tree (its parent
// could not pass it on) is cached with the machine marked roll-up pending;
// a later report of that machine within the tree clears the mark, as its
// usage then reaches the totals through its parent. At the step's end
// scrubRollupUsages counts the cached entries of the machines that ended
// with the mark still set and empties the cache; transferRollupUsages then
// copies the totals into the KmStep.
//
// Locks, in the order they may be taken: the step lock (Lock/ShareLock/
// UnLock: the KmStep's own read/write lock, "Lock for Step %s"; taken for a
// scope through StepLockGuard, RecordLockGuards.h), then activeTrans_lock
// (a leaf), then _failureRollupCacheLock, then _usageLock (a leaf). The
// cache and usage locks are also taken without the step lock by the status
// transactions. The state filing below (enqueueStep, dequeueStep,
// requeueStep, initStatus) is called under the step lock; it takes each
// machine's queue lock after it. replaceMigrationMachine takes the record
// locks of the source machine, then of the target, under the step lock.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "job/Rusage.h"
#include "job/Status.h"
#include "sdo/Context.h"
#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"
#include "util/Ref.h"
#include "util/String.h"
#include "util/UiList.h"

class CvMachine;
class KmStep;
class OutboundTransAction;
class ScheddJob;
class ScheddMachine;
class TaskVars;

enum ScheddStepFlags {
  DONT_TELL_NEGOTIATOR = 1,
  PURGING_TRANSACTIONS = 2,
  VERIFY_PENDING = 4,
  DONT_SEND_MAIL = 8,
  START_PENDING = 16,
  INITIALIZING = 32
};

// The record is the step lock's capability in the lock analysis: a function
// that needs the step lock of its ScheddStep* ss says REQUIRES(ss).
class CAPABILITY("step lock") ScheddStep : public Context {
 public:
  // Builds the record of s; a step that already has machines gets its
  // machine list and is filed on each machine that holds a status for it,
  // under that status's state.
  explicit ScheddStep(KmStep* s);
  ~ScheddStep() override;

  const char* type_name() const override { return "ScheddStep"; }
  int encode(CvStream&) override { return 1; }
  int decode(CV_Specification, CvStream&) override { return 1; }
  Element* fetch(CV_Specification) override { return nullptr; }
  using Context::fetch;

  // References; label names the caller in the trace. The release that takes
  // the count to 0 deletes the record.
  void get_stepRef(const char* label);
  void rel_stepRef(const char* label);

  // The step lock: the KmStep's own lock, the one it is routed under. The
  // thread holding it for write is the step's write-lock holder, so that it
  // can route the step itself; a thread holding it shared must not route
  // the step. On a record without a step they log and do nothing.
  void Lock(const char* label) ACQUIRE();
  void ShareLock(const char* label) ACQUIRE_SHARED();
  void UnLock(const char* label) RELEASE_GENERIC();
  void activeTransactionsLock(const char* caller) ACQUIRE(activeTrans_lock);
  void activeTransactionsShareLock(const char* caller) ACQUIRE_SHARED(activeTrans_lock);
  void activeTransactionsUnLock(const char* caller) RELEASE_GENERIC(activeTrans_lock);
  void totalUsageLock() ACQUIRE(_usageLock);
  void totalUsageLockRead() ACQUIRE_SHARED(_usageLock);
  void totalUsageUnLock() RELEASE_GENERIC(_usageLock);
  Semaphore& getTotalUsageLock() { return _usageLock; }
  int totalUsageLockValue() const { return _usageLock.value(); }
  void failureRollupCacheLock() ACQUIRE(_failureRollupCacheLock);
  void failureRollupCacheLockRead() ACQUIRE_SHARED(_failureRollupCacheLock);
  void failureRollupCacheUnLock() RELEASE_GENERIC(_failureRollupCacheLock);
  Semaphore& getFailureRollupCacheLock() { return _failureRollupCacheLock; }
  int failureRollupCacheLockValue() const { return _failureRollupCacheLock.value(); }

  // One roll-up cached from a machine outside the expected reporting tree:
  // the machine (one reference held), a copy of the status that came with
  // it, and the cumulative usages of that machine and its children.
  struct rollupEntry {
    Ref<CvMachine> llmach;
    Status cachedStatus;
    Rusage starterUsage;
    Rusage stepUsage;
  };

  // Caches one roll-up (all nineteen usage values copied) at the end of the
  // cache and marks machine roll-up pending. Takes the cache lock; the step
  // lock is not needed. A null machine caches nothing.
  void addFailureRollupEntry(CvMachine* machine, Status& status, Rusage& stepUsage, Rusage& starterUsage);
  // The named machine reported within the expected tree: its cached
  // roll-ups are covered by its parent's and will not count.
  void rollupReported(const char* machine);
  bool rollupPending(const char* machine);
  int failureRollupCount();
  // REQUIRES the step lock. Adds to the usage totals the cached entries of
  // machines whose status has ended with the roll-up-pending mark set,
  // logs the others, and empties the cache and the marks. Returns at once,
  // taking no lock, when the cache is empty.
  void scrubRollupUsages() REQUIRES(this);
  // REQUIRES the step lock. Copies the eighteen usage values of both totals
  // into the KmStep's step and starter usage totals.
  void transferRollupUsages() REQUIRES(this);

  // The machine of the step's primary task instance: for an interactive job
  // the first instance with index 0, in node and task order; otherwise the
  // first instance of the first master task. The entry of machine_list
  // (the step keeps it), or null when none matches or it is not listed.
  CvMachine* getPrimaryMachine() REQUIRES_SHARED(this);
  // REQUIRES the step lock. A migration moved the step from fromHost to
  // toHost: the target takes the source's place in the step's machines
  // (under both machines' record locks, the source's first) and in
  // machine_list, with its status as the completion record. Nothing changes
  // when either machine is unknown or the source is not listed.
  void replaceMigrationMachine(const string& fromHost, const string& toHost) REQUIRES(this);

  // (Re)builds machine_list, completion_record and mach_flags, one entry per
  // machine of the step, zero-filled, in the step's machine order.
  void createMachineList();

  // The outbound transactions queued for the step; each listing holds one
  // transaction reference. Transactions are released outside the lock, so a
  // transaction's purge or destructor may call dequeued.
  void enqueued(OutboundTransAction* t);
  void dequeued(OutboundTransAction* t);
  void purgeTransActions();
  int activeTransactionCount();

  // Starts a new dispatch usage on machine m: it becomes the status's
  // current one and is appended to the step's usage record of the machine
  // (made when create is true, else looked up).
  void initDispatchUsage(CvMachine* m, Status* status, bool create);

  // Per-machine state filing. Queued states set the status and list the step
  // on the machine; resting states (idle, completed, removed) only set the
  // status; every other state changes nothing. Each answers the status's
  // state afterwards.
  Status::state_code enqueueStep(ScheddMachine* m, Status* status, Status::state_code s) REQUIRES(this);
  // Unlists the step and sets the status idle; a null machine does nothing.
  void dequeueStep(ScheddMachine* m, Status* status) REQUIRES(this);
  Status::state_code requeueStep(ScheddMachine* m, Status* status, Status::state_code s) REQUIRES(this);
  // Index forms on machine_list; an empty entry or a machine without a
  // status logs and answers STATE_UNINITIALIZED.
  Status::state_code enqueueStep(int i, Status::state_code s) REQUIRES(this);
  void dequeueStep(int i) REQUIRES(this);
  Status::state_code requeueStep(int i, Status::state_code s) REQUIRES(this);
  // Files a step taken over from another spool on its machines under the
  // state that matches the step's state.
  void initStatus() REQUIRES(this);

  // Whether a machine's status in the step has ended, so that a later
  // report of that machine is stale. The pending states the daemon files a
  // machine under when it sends it a complete, reject, remove or vacate
  // order wait for the machine's final report: they have not ended.
  static bool statusHasEnded(const Status* st);

  // The machine_list length (0 before the first createMachineList).
  int machineListCount() const { return machine_count; }
  // The index in machine_list of machine m, or of the machine named name
  // (compared as machine names are); -1 when it is not listed.
  int machineIndex(const CvMachine* m) const;
  int machineIndex(const string& name) const;

  KmStep* step;
  string ssid;
  TaskVars* taskVars = nullptr;
  ScheddJob* schedd_job = nullptr;
  int flags = 0;
  CvMachine** machine_list = nullptr;
  UiList<OutboundTransAction> activeTransActions;
  Rusage step_usage_total;
  Rusage starter_usage_total;
  Status** completion_record = nullptr;
  int reject_count = 0;
  int reject_mach = -1;
  int* mach_flags = nullptr;
  int acct_update_count = 0;
  int master_port = -1;

 private:
  // The machine_list entry i as the daemon's machine record, or null.
  ScheddMachine* scheddMachine(int i);
  void freeMachineList();

  std::vector<std::unique_ptr<rollupEntry>> failureRollupCache;
  // The machines whose cached roll-ups still count, by name.
  std::vector<string> rollup_pending;
  // failureRollupCache's size, read without the lock.
  std::atomic<int> rollup_entries{0};
  Semaphore _failureRollupCacheLock{1, 0, Semaphore::SEM_DEFAULT};
  Semaphore _usageLock{1, 0, Semaphore::SEM_DEFAULT};
  Semaphore activeTrans_lock{1, 0, Semaphore::SEM_DEFAULT};
  int machine_count = 0;
  // The scoped guards name these locks in their attributes.
  friend class ActiveTransactionsGuard;
  friend class TotalUsageGuard;
  friend class FailureRollupCacheGuard;
};
