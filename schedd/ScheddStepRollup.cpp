// The step record's failure roll-up cache and the transfer of its usage
// totals into the step (see ScheddStep.h).
#include <algorithm>

#include "KmStep.h"
#include "ScheddLockGuards.h"
#include "ScheddStep.h"
#include "config/CvMachine.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

namespace {
constexpr DebugFlags D_ROLLUP = static_cast<DebugFlags>(0x8020000000LL);
constexpr DebugFlags D_ROUTING = 0x200000;
}  // namespace

// The cache lock keeps its own trace texts over p(), pr() and v(), which
// carry no attributes.
void ScheddStep::failureRollupCacheLock() NO_THREAD_SAFETY_ANALYSIS {
  // The request is logged before p() and the hold after it, so a request in the trace with no
  // matching hold shows a thread still waiting for the cache lock.
  const char* fn = "void ScheddStep::failureRollupCacheLock()";
  LockLabel l("failure rollup cache lock for %s", ssid.c_str());
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s: Attempting to lock failure rollup cache of %s for write, value = %d\n", fn,
             ssid.c_str(), _failureRollupCacheLock.value());
  if (dprintf_flag_is_set(D_LOCKLOG))
    loglock(&_failureRollupCacheLock, LOCK_REQUEST, 1, fn, __LINE__, l.text);
  _failureRollupCacheLock.p();
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s, : Got failure rollup cache lock for write, value = %d\n", fn,
             _failureRollupCacheLock.value());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&_failureRollupCacheLock, LOCK_HOLD, 1, fn, __LINE__, l.text);
}

void ScheddStep::failureRollupCacheLockRead() NO_THREAD_SAFETY_ANALYSIS {
  const char* fn = "void ScheddStep::failureRollupCacheLockRead()";
  LockLabel l("failure rollup cache lock for %s", ssid.c_str());
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s: Attempting to lock failure rollup cache of %s for read, value = %d\n", fn,
             ssid.c_str(), _failureRollupCacheLock.value());
  if (dprintf_flag_is_set(D_LOCKLOG))
    loglock(&_failureRollupCacheLock, LOCK_REQUEST, 0, fn, __LINE__, l.text);
  // pr() takes the lock shared, so several readers can look at the cache and the marks together.
  // The trace calls pass 0 for this mode and 1 for the exclusive one.
  _failureRollupCacheLock.pr();
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s: Got failure rollup cache lock for read, value = %d\n", fn,
             _failureRollupCacheLock.value());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&_failureRollupCacheLock, LOCK_HOLD, 0, fn, __LINE__, l.text);
}

void ScheddStep::failureRollupCacheUnLock() NO_THREAD_SAFETY_ANALYSIS {
  const char* fn = "void ScheddStep::failureRollupCacheUnLock()";
  LockLabel l("failure rollup cache lock for %s", ssid.c_str());
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s: Releasing failure rollup cache lock of %s , value = %d\n", fn, ssid.c_str(),
             _failureRollupCacheLock.value());
  if (dprintf_flag_is_set(D_LOCKLOG))
    loglock(&_failureRollupCacheLock, LOCK_RELEASE, 2, fn, __LINE__, l.text);
  // v() ends either kind of hold. The release is logged before it, so the value printed is read
  // while this thread still holds the lock.
  _failureRollupCacheLock.v();
}

void ScheddStep::addFailureRollupEntry(CvMachine* machine, Status& status, Rusage& stepUsage,
                                       Rusage& starterUsage) {
  if (!machine) return;
  // The entry is filled before the lock is taken, so the copying of the status and the usages does
  // not lengthen the time other threads wait for the cache.
  auto entry = std::make_unique<rollupEntry>();
  entry->llmach = Ref<CvMachine>(machine, "ScheddStep::rollupEntry");
  entry->cachedStatus = status;
  // With true as second argument all nineteen usage values are copied; transferRollupUsages calls
  // assign without it and moves eighteen.
  entry->starterUsage.assign(starterUsage, true);
  entry->stepUsage.assign(stepUsage, true);
  FailureRollupCacheGuard cacheHold(*this, TracedLock::WRITE);
  failureRollupCache.push_back(std::move(entry));
  // Stored while the write lock is held, so the count agrees with the vector whenever the lock is
  // free; scrubRollupUsages relies on it to skip the lock.
  rollup_entries = static_cast<int>(failureRollupCache.size());
  auto same = [&](const string& n) { return Machine::nameCompare(n.c_str(), machine->name()) == 0; };
  // The mark belongs to the machine, not to the entry. Two reports from one machine give two cache
  // entries but one name here, so a single rollupReported clears the mark for both.
  if (std::none_of(rollup_pending.begin(), rollup_pending.end(), same))
    rollup_pending.push_back(string(machine->name()));
}

void ScheddStep::rollupReported(const char* machine) {
  FailureRollupCacheGuard cacheHold(*this, TracedLock::WRITE);
  auto same = [&](const string& n) { return Machine::nameCompare(n.c_str(), machine) == 0; };
  // Only the mark goes; the cached entries stay until scrubRollupUsages decides on them. A machine
  // that was never marked leaves the list unchanged.
  rollup_pending.erase(std::remove_if(rollup_pending.begin(), rollup_pending.end(), same),
                       rollup_pending.end());
}

bool ScheddStep::rollupPending(const char* machine) {
  FailureRollupCacheGuard cacheHold(*this, TracedLock::READ);
  auto same = [&](const string& n) { return Machine::nameCompare(n.c_str(), machine) == 0; };
  return std::any_of(rollup_pending.begin(), rollup_pending.end(), same);
}

int ScheddStep::failureRollupCount() {
  FailureRollupCacheGuard cacheHold(*this, TracedLock::READ);
  // Counts entries whose mark has been cleared as well, so the result can be above zero when no
  // machine is pending.
  return static_cast<int>(failureRollupCache.size());
}

void ScheddStep::scrubRollupUsages() {
  const char* fn = "void ScheddStep::scrubRollupUsages()";
  // The normal, empty case takes no lock. An entry added meanwhile comes
  // from a report that is too late for the totals.
  if (rollup_entries.load() == 0) {
    dprintfx(D_ROLLUP, "%s: Failure rollup cache has no entries.\n", fn);
    return;
  }
  FailureRollupCacheGuard cacheHold(*this, TracedLock::WRITE);
  for (std::unique_ptr<rollupEntry>& e : failureRollupCache) {
    if (!e || !e->llmach) {
      dprintfx(D_ALWAYS, "%s: Null rollup entry in failure rollup cache.\n", fn);
      continue;
    }
    const char* name = e->llmach->name();
    Status* st = step ? step->machineStatus(name) : nullptr;
    if (!st) {
      dprintfx(D_ALWAYS, "%s: Machine status for %s could not obtained for step(%s); Cached status=%s\n", fn,
               name, ssid.c_str(), e->cachedStatus.stateName());
      continue;
    }
    // A machine that has not ended adds nothing to the totals, marked or not, and its entry is
    // dropped by the clear below.
    if (!st->isTerminated()) continue;
    auto same = [&](const string& n) { return Machine::nameCompare(n.c_str(), name) == 0; };
    if (std::any_of(rollup_pending.begin(), rollup_pending.end(), same)) {
      dprintfx(D_ALWAYS, "%s: Failure entry for machine(%s) and its children will be accumulated.\n", fn,
               name);
      // Taken inside the cache lock, which is the required order, and held for one entry at a
      // time. With entries for m1 (still marked) and m2 (mark cleared), both ended, the totals
      // grow by m1's usages only.
      TotalUsageGuard usageHold(*this, TracedLock::WRITE);
      step_usage_total.accumUsage(e->stepUsage);
      starter_usage_total.accumUsage(e->starterUsage);
    } else {
      dprintfx(D_ALWAYS,
               "%s: Step(%s) has recorded status(%s) from machine(%s). Discarding the failure entry\n", fn,
               ssid.c_str(), st->stateName(), name);
    }
  }
  // Entries, marks and count are reset under the same write lock. A second call then finds a count
  // of 0 and returns, so no entry is added to the totals twice. Clearing the entries also gives up
  // their machine references.
  failureRollupCache.clear();
  rollup_pending.clear();
  rollup_entries = 0;
}

void ScheddStep::transferRollupUsages() {
  const char* fn = "void ScheddStep::transferRollupUsages()";
  if (!step) return;
  dprintfx(D_ROUTING, "%s: Entered\n", fn);
  // A shared hold is enough because the totals are only read here; the writes go to the KmStep,
  // which the caller's step lock covers. Run scrubRollupUsages first, or the cached usages are
  // missing from what is copied. The values are assigned, not added, so a repeated call does not
  // double them.
  TotalUsageGuard usageHold(*this, TracedLock::READ);
  step->writeStepUsageTotal().assign(step_usage_total);
  step->writeStarterUsageTotal().assign(starter_usage_total);
  usageHold.release();
  dprintfx(D_ROUTING, "%s: Exiting\n", fn);
}
