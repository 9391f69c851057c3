// The starter table's orders over its steps: termination by step id, the
// periodic run-policy pass, accounting events, and the Hic table of ended
// steps kept for the node tree's job commands.
#include <signal.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "job/DispatchUsage.h"
#include "job/Status.h"
#include "Startd.h"
#include "StartdStep.h"
#include "StarterTable.h"
#include "thread/LockTrace.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

namespace {
constexpr const char* kTableLock = "Lock for starter table";
constexpr const char* kHicTableLock = "Lock for Hic table";
constexpr int kJobPending = 2048;
// A pending step is checked with its scheduling daemon after this long.
constexpr time_t kPendingVerifySeconds = 300;
}  // namespace

void StarterTable::terminate_job(int status, const string& step_id, int* sig) {
  dprintfx(D_ALWAYS, "terminate_job: termination ordered for step %s.\n", step_id.c_str());
  // The usage up to the order: after it the step's sampling stops.
  calc_job_usage(0, nullptr);
  StartdStep* step = getEntry(step_id);
  if (!step) {
    dprintfx(D_ALWAYS, "TERMINATE_JOB: Job %s can not be found in the Starters table or startd step list.\n",
             step_id.c_str());
    return;
  }
  step->kill_job(status, sig);
  step->unref(__PRETTY_FUNCTION__);
}

void StarterTable::evaluate_situation(time_t now) {
  const char* fn = __PRETTY_FUNCTION__;
  std::vector<StartdStep*> steps;
  TracedLock g(*this, TracedLock::WRITE, fn, __LINE__, kTableLock);
  if (!(Global_Status & SUSPENDED))
    for (StartdStep* s : table) {
      s->ref(fn);
      steps.push_back(s);
    }
  g.release();

  StartdMachine* machine = Startd::theStartd ? Startd::theStartd->localMachine() : nullptr;
  std::vector<StartdStep*> pending;
  std::vector<StartdStep*> actions;
  // A run-policy expression that cannot be evaluated is a configuration
  // error: the pass ends, the error is explained and the daemon exits 1
  // (at once: the references taken go with the process).
  try {
    for (StartdStep* s : steps) {
      StepLockGuard stepHold(*s, fn);
      if (s->StarterPid > 0) {
        dprintfx(D_FULLDEBUG, "Evaluate_situation: doing pid %d\n", s->StarterPid);
        if (s->State == kJobPending) {
          if (s->PendingStateTimer < s->StateTimer) {
            s->PendingStateTimer = s->StateTimer;
            dprintfx(D_FULLDEBUG, "Setting PendingStateTimer to %d for step %s.\n", s->PendingStateTimer,
                     s->id().c_str());
          }
          if (now - static_cast<time_t>(s->PendingStateTimer) > kPendingVerifySeconds) {
            dprintfx(D_FULLDEBUG, "Current time is %d, PendingStateTimer for job step %s is %d.\n",
                     static_cast<int>(now), s->id().c_str(), s->PendingStateTimer);
            dprintfx(
                D_FULLDEBUG,
                "Job step %s has been in pending state for more than 5 minutes. Verifying state with schedd.\n",
                s->id().c_str());
            s->PendingStateTimer = static_cast<int>(now);
            s->ref(fn);
            pending.push_back(s);
          }
        } else if (s->evaluate_situation(machine, now) == 1) {
          s->ref(fn);
          actions.push_back(s);
        }
      }
    }
  } catch (CvError* e) {
    CvError::explain(e, D_ALWAYS);
    delete e;
    Startd::die(1);
  }
  for (StartdStep* s : steps) s->unref(fn);

  // The node loads no network tables: a pending step only has its status
  // checked again.
  for (StartdStep* s : pending) {
    dprintfx(D_FULLDEBUG, "Step %s found in pending state, verifying status with schedd.\n", s->id().c_str());
    StatusLockGuard statusHold(*s, fn);
    s->processStatus();
    statusHold.release();
    s->unref(fn);
  }
  for (StartdStep* s : actions) {
    StepLockGuard stepHold2(*s, fn);
    int flags = s->Flags;
    if (flags & 0x800)
      s->Flags &= ~0x800;
    else if (flags & 0x1000)
      s->Flags &= ~0x1000;
    stepHold2.release();
    if (flags & 0x800)
      s->kill_job(0, nullptr);
    else if (flags & 0x1000)
      // Without checkpoints the checkpoint-and-vacate order is a vacate.
      s->vacate_order(SIGUSR2, nullptr);
    s->unref(fn);
  }
}

StartdStep* StarterTable::getHicEntry(const string& step_id) {
  const char* fn = __PRETTY_FUNCTION__;
  StartdStep* found = nullptr;
  TracedLock g(hic_table_lock, TracedLock::WRITE, fn, __LINE__, kHicTableLock);
  for (StartdStep* s : hic_table)
    if (s->id() == step_id) {
      found = s;
      found->ref(fn);
      break;
    }
  return found;
}

void StarterTable::addHicEntry(StartdStep* step) {
  const char* fn = __PRETTY_FUNCTION__;
  TracedLock g(hic_table_lock, TracedLock::WRITE, fn, __LINE__, kHicTableLock);
  bool there =
      std::any_of(hic_table.begin(), hic_table.end(), [&](StartdStep* s) { return s->id() == step->id(); });
  if (!there) {
    step->ref(fn);
    hic_table.push_back(step);
  }
}

void StarterTable::removeHicEntry(StartdStep* step) {
  const char* fn = __PRETTY_FUNCTION__;
  bool found = false;
  TracedLock g(hic_table_lock, TracedLock::WRITE, fn, __LINE__, kHicTableLock);
  auto it = std::find(hic_table.begin(), hic_table.end(), step);
  if (it != hic_table.end()) {
    hic_table.erase(it);
    found = true;
  }
  g.release();
  if (found) step->unref(fn);
}
