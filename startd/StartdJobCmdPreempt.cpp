// The preemption and resumption orders of the node tree's job commands.
#include "StartdJobCmd.h"

#include "PreemptOrders.h"
#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
// Thread body of preemptStep: arg is the step, with the reference taken
// for this thread, released here. A resume order that came after the
// preempt one may have run before this thread: it has set _expt_state
// anew, and the preempt is then skipped, or it would freeze the step
// after its resume. The children's lock is held over the preempt (it is
// taken before the step lock), so that a resume waits for a preempt that
// has begun.
void preempt_step(void* arg) {
  const char* fn = "StartdJobCmd::preemptStep";
  auto* step = static_cast<StartdStep*>(arg);
  {
    ChildrenStatusGuard childrenHold(*step, fn);
    if (step->_expt_state == Status::STATE_PREEMPTED)
      preempt_and_record(*step, fn);
    else
      dprintfx(D_ALWAYS, "H_PREEMPT_JOB: Step %s was resumed before it was preempted. Skipping preemption.\n",
               step->id().c_str());
  }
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
  resume_and_record(*step, __PRETTY_FUNCTION__);
}
