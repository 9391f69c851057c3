// The starter table's periodic passes over its steps for the CPU step
// limits and the accounting totals (the daemon's accounting and limit
// timers run them).
#include <vector>

#include "job/Status.h"
#include "job/Step.h"
#include "sdo/ProtocolVersion.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "StarterTable.h"

namespace {
constexpr const char* kTableLock = "Lock for starter table";
}  // namespace

bool StarterTable::acctTotalsWanted(int oldest_cv_version, int acct_flags) {
  return oldest_cv_version < CV_VERSION_ROLLUP_USAGES || (acct_flags & Step::ACCTING_DETAIL) != 0;
}

int StarterTable::jobLimits() {
  TracedLock g(*this, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kTableLock);
  for (StartdStep* s : table)
    if (s->jobLimits()) return 1;
  return 0;
}

void StarterTable::job_limit_check() {
  const char* fn = __PRETTY_FUNCTION__;
  if (count() == 0) return;
  if (calc_job_usage(0, nullptr) < 0) {
    dprintfx(D_ALWAYS, "STARTD: can't obtain res. usage for starters children.\n");
    return;
  }
  if (!jobLimits()) return;
  std::vector<StartdStep*> steps = copySteps(fn);
  for (StartdStep* s : steps) {
    StepLockGuard stepHold(*s, fn);
    if (s->StarterPid >= 1) s->job_limit_check();
    stepHold.release();
    s->unref(fn);
  }
}

void StarterTable::send_acct_totals() {
  const char* fn = __PRETTY_FUNCTION__;
  std::vector<StartdStep*> steps = copySteps(fn);
  for (StartdStep* s : steps) {
    StepLockGuard stepHold(*s, fn);
    Ref<Status> local;
    if (s->StarterPid > 0 && acctTotalsWanted(s->getOldestCVVersion(), s->acctFlags())) local = s->send_acct_totals();
    stepHold.release();
    // A node tree's roll-up takes the children status lock, which is never
    // taken inside the step lock.
    if (local) s->acctUpTheTree(*local);
    s->unref(fn);
  }
}
