// The starter table's machine-wide state changes: the administrator's
// suspend, resume, flush and drain of the node, the vacating of every step
// when the node lost its managers, accounting events and the state name
// the machine record reports.
#include <signal.h>

#include <ctime>
#include <vector>

#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "StarterTable.h"
#include "job/StepVars.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

namespace {
constexpr const char* kTableLock = "Lock for starter table";
constexpr const char* kMachineStateLock = "machine state lock";

// A checkpointable step is told to checkpoint and flush (SIGUSR2 to its
// starter), any other is vacated (SIGTSTP). Takes the step's locks itself.
void ckpt_and_vacate_order(StartdStep* s) {
  bool checkpointable = s->getStepVars().checkpoint() != StepVars::CHECKPOINT_NO;
  s->vacate_order(checkpointable ? SIGUSR2 : SIGTSTP, nullptr);
}
}  // namespace

std::vector<StartdStep*> StarterTable::markAndCopySteps(int bit, const char* fn) {
  std::vector<StartdStep*> steps;
  TracedLock g(*this, TracedLock::WRITE, fn, __LINE__, kTableLock);
  Global_Status |= bit;
  for (StartdStep* s : table) {
    s->ref(fn);
    steps.push_back(s);
  }
  return steps;
}

void StarterTable::suspend() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_ALWAYS, "Got SUSPEND command.\n");
  TracedLock order(machine_state_lock_, TracedLock::WRITE, fn, __LINE__, kMachineStateLock);
  std::vector<StartdStep*> steps = markAndCopySteps(SUSPENDED, fn);
  // The table lock is a leaf: the timer is woken after it.
  Startd::forceUpdate();
  for (StartdStep* s : steps) {
    StepLockGuard stepHold(*s, fn);
    if (s->StarterPid > 0) s->suspend_order();
    stepHold.release();
    s->unref(fn);
  }
}

void StarterTable::resume() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_ALWAYS, "Got RESUME command.\n");
  TracedLock order(machine_state_lock_, TracedLock::WRITE, fn, __LINE__, kMachineStateLock);
  std::vector<StartdStep*> steps;
  TracedLock g(*this, TracedLock::WRITE, fn, __LINE__, kTableLock);
  // Read where it is cleared: a drain or flush between a read and the clear
  // would be wiped without its starters being brought back.
  int old = Global_Status;
  Global_Status = 0;
  if (old & SUSPENDED)
    for (StartdStep* s : table) {
      s->ref(fn);
      steps.push_back(s);
    }
  g.release();
  if (old & SUSPENDED) {
    for (StartdStep* s : steps) {
      StepLockGuard stepHold(*s, fn);
      if (s->StarterPid > 0) s->resume_order();
      stepHold.release();
      s->unref(fn);
    }
    // The run policy's pass over the resumed steps, at once rather than at
    // the next tick of the context timer.
    evaluate_situation(time(nullptr));
  }
  // The idle starters that a drain or flush killed are started again.
  if (old & (FLUSHED | DRAINED)) prestarters.post(PrestartedStarters::POST_UPDATE);
  if (Startd* d = Startd::theStartd) d->ioErrorReported = 0;
  Startd::forceUpdate();
}

void StarterTable::flush() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_ALWAYS, "Got FLUSH command.\n");
  TracedLock order(machine_state_lock_, TracedLock::WRITE, fn, __LINE__, kMachineStateLock);
  // The usage up to the order: after it the steps' sampling stops.
  calc_job_usage(0, nullptr);
  std::vector<StartdStep*> steps = markAndCopySteps(FLUSHED, fn);
  Startd::forceUpdate();
  for (StartdStep* s : steps) {
    ckpt_and_vacate_order(s);
    s->unref(fn);
  }
  prestarters.post(PrestartedStarters::POST_KILL);
}

void StarterTable::drain(drain_type) {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_ALWAYS, "Got DRAIN command%s.\n", "");
  TracedLock order(machine_state_lock_, TracedLock::WRITE, fn, __LINE__, kMachineStateLock);
  TracedLock g(*this, TracedLock::WRITE, fn, __LINE__, kTableLock);
  bool already = (Global_Status & DRAINED) != 0;
  Global_Status = (Global_Status | DRAINED) & ~DRAINED_SWT;
  g.release();
  if (already) {
    dprintfx(D_FULLDEBUG, "Already drained. DRAIN command ignored.\n");
    return;
  }
  Startd::forceUpdate();
  // A drained node keeps no idle starters.
  prestarters.post(PrestartedStarters::POST_KILL);
}

void StarterTable::resumeStartdOnDrain() {
  if (!(Global_Status & (DRAINED | DRAINED_SWT))) return;
  TracedLock g(*this, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kTableLock);
  Global_Status &= ~(DRAINED | DRAINED_SWT);
}

void StarterTable::vacateAll() {
  const char* fn = __PRETTY_FUNCTION__;
  TracedLock order(machine_state_lock_, TracedLock::WRITE, fn, __LINE__, kMachineStateLock);
  if (count() == 0) return;
  dprintfx(D_FULLDEBUG, "Vacating all jobs\n");
  calc_job_usage(0, nullptr);
  std::vector<StartdStep*> steps = copySteps(fn);
  for (StartdStep* s : steps) {
    s->vacate_order(SIGTSTP, nullptr);
    s->unref(fn);
  }
}

void StarterTable::job_usage(int event, char* event_name) {
  if (count() > 0 && calc_job_usage(event, event_name) < 0)
    dprintfx(D_ALWAYS, "STARTD: Unable to obtain resource usage for starters children.\n");
}

void StarterTable::getGlobalStateInfo(string& text) {
  int g = Global_Status;
  if (g & SUSPENDED)
    text = "Suspend";
  else if (g & FLUSHED)
    text = "Flush";
  else if (g & DRAINED)
    text = "Drain";
}
