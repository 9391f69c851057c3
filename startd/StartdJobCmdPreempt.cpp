// The preemption and resumption orders of the node tree's job commands.
#include "StartdJobCmd.h"

#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
// Thread body of preemptStep: arg is the step, with the reference taken
// for this thread, released here.
void preempt_step(void* arg) {
  const char* fn = "StartdJobCmd::preemptStep";
  auto* step = static_cast<StartdStep*>(arg);
  StepLockGuard stepHold(*step, fn);
  step->preempt();
  stepHold.release();
  Startd::theStartd->Starters.recordAcctingEvent(step, "preempt_start");
  step->unref(fn);
}
}  // namespace

bool StartdJobCmd::takeOrder(Status::state_code expected) {
  const char* fn = __PRETTY_FUNCTION__;
  StepLockGuard stepHold(*step, fn);
  bool preemptable = step->isPreemptable();
  stepHold.release();
  if (!preemptable) return false;
  // The children's lock is never taken under the step lock (a status sent
  // under it may take the step lock).
  ChildrenStatusGuard childrenHold(*step, fn);
  step->cleanHierarchicalStatus();
  step->_expt_state = expected;
  return true;
}

void StartdJobCmd::preemptStep() {
  const char* fn = "StartdJobCmd::preemptStep";
  dprintfx(D_HIERARCHICAL | D_TRANSACTION, "H_PREEMPT_JOB: Received preempt order for step %s.\n",
           stepId().c_str());
  {
    StepLockGuard stepHold(*step, fn);
    step->adapter_preemptable = adapterPreempable() ? 1 : 0;
  }
  step->ref(fn);
  ThreadAttrs attrs;
  int rc = Thread::start(attrs, preempt_step, step, 0, "Startd::preemptStep");
  if (rc < 0) {
    dprintfx(D_ALWAYS, "Cannot start new preemptStep thread. rc = %d\n", rc);
    step->unref(fn);
    Startd::die(1);
  }
}

void StartdJobCmd::resumeStep() {
  const string sid = stepId();
  if (!takeOrder(Status::STATE_UNINITIALIZED)) {
    dprintfx(D_ALWAYS, "Step %s is either terminated or in the process of termination. Skipping unpreemption.\n",
             sid.c_str());
    return;
  }
  StepLockGuard stepHold(*step, __PRETTY_FUNCTION__);
  int rc = step->unpreempt();
  stepHold.release();
  StarterTable& t = Startd::theStartd->Starters;
  t.recordAcctingEvent(step, "preempt_end");
  if (rc != 0) t.vacate_order(step, nullptr);
}
