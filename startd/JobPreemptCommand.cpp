#include "JobPreemptCommand.h"

#include "PreemptOrders.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"

void JobPreemptCommand::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  if (!readStepId(step_id, "JOB_PREEMPT: Cannot read step_id\n") || !admitStepOrder("JobPreempt", step_id))
    return;
  StarterTable& t = Startd::theStartd->Starters;
  StartdStep* step = t.getEntry(step_id);
  if (!step) {
    dprintfx(D_ALWAYS, "JOB_PREEMPT: Unable to locate job data for step %s.\n", step_id.c_str());
    return;
  }
  dprintfx(D_TRANSACTION, "JOB_PREEMPT: received preemption order for %s\n", step_id.c_str());
  preempt_and_record(*step, fn);
  // A failed preemption vacates only a step on an InfiniBand adapter, and
  // the steps of this node have no adapter.
  step->unref(fn);
}
