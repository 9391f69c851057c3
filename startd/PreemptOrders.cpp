/*
 * Each order changes the step's state under its lock; accounting, and the vacate after a failed
 * resume, follow only once that lock is released.
 */
#include "PreemptOrders.h"

#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"

int preempt_and_record(StartdStep& step, const char* caller) {
  StepLockGuard stepHold(step, caller);
  int rc = step.preempt();
  stepHold.release();
  Startd::theStartd->Starters.recordAcctingEvent(&step, "preempt_start");
  return rc;
}

int resume_and_record(StartdStep& step, const char* caller) {
  StepLockGuard stepHold(step, caller);
  int rc = step.unpreempt();
  stepHold.release();
  StarterTable& t = Startd::theStartd->Starters;
  t.recordAcctingEvent(&step, "preempt_end");
  if (rc != 0) t.vacate_order(&step, nullptr);
  return rc;
}
