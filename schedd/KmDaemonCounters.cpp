// Step filing by state: the per-state step counters and the step messages
// gathered from the machines' statuses.
#include "config/CvMachine.h"
#include "job/Job.h"
#include "job/Status.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "SimulatorTimeDelayQueue.h"
#include "util/Debug.h"
#include "ScheddLockGuards.h"

namespace {
// The counter of a step state and whether a held step in it counts as held.
int* state_counter(KmDaemon* d, Step::state_code s, bool& counts_held) {
  counts_held = true;
  switch (s) {
    case Step::STATE_IDLE:
      return &d->jobsIdle;
    case Step::STATE_PENDING:
      return &d->jobsPending;
    case Step::STATE_STARTING:
      return &d->jobsStarting;
    case Step::STATE_RUNNING:
      return &d->jobsRunning;
    case Step::STATE_REMOVE_PENDING:
      return &d->jobsRemovePending;
    case Step::STATE_UNEXPANDED:
      return &d->jobsUnexpanded;
    default:
      break;
  }
  counts_held = false;
  switch (s) {
    case Step::STATE_COMPLETED:
      return &d->jobsCompleted;
    case Step::STATE_REMOVED:
      return &d->jobsRemoved;
    case Step::STATE_NOTRUN:
      return &d->jobsNotRun;
    case Step::STATE_PREEMPTED:
      return &d->jobsPreempted;
    case Step::STATE_PREEMPT_PENDING:
      return &d->jobsPreemptPending;
    case Step::STATE_RESUME_PENDING:
      return &d->jobsResumePending;
    default:
      return nullptr;
  }
}

bool is_held(Step* step) {
  StepVars::hold_t h = step->getStepVars().hold();
  return h == StepVars::USER_HOLD || h == StepVars::SYSTEM_HOLD;
}
}  // namespace

void KmDaemon::setStepCounts(Step* step) {
  if (!step) return;
  CountGuard countHold(*this, TracedLock::WRITE, "KmDaemon::setStepCounts");
  bool counts_held = false;
  if (int* n = state_counter(this, step->state(), counts_held)) ++*n;
  if (counts_held && is_held(step)) ++jobsHeld;
}

void KmDaemon::dequeueStep(ScheddStep* ss) {
  if (!ss || !ss->step) return;
  Step* step = ss->step;
  CountGuard countHold(*this, TracedLock::WRITE, "KmDaemon::dequeueStep");
  bool counts_held = false;
  if (int* n = state_counter(this, step->state(), counts_held)) --*n;
  // Held steps are counted out only from the states that counted them in,
  // so that jobsHeld cannot drift below the steps it counts.
  if (counts_held && is_held(step)) --jobsHeld;
}

void KmDaemon::setStepMessages(ScheddStep* ss, int i) {
  Status* st = (ss && ss->step && i >= 0 && i < ss->machineListCount() && ss->completion_record)
                   ? ss->completion_record[i]
                   : nullptr;
  if (!st || st->messages().size() == 0) {
    dprintfx(D_TRANSACTION, "setStepMessages: No messages found within the status object.\n");
    return;
  }
  Vector<string>& msgs = st->messages();
  for (int k = 0; k < msgs.size(); ++k) ss->step->messages(msgs[k]);
}

void KmDaemon::enqueueStep(ScheddStep* ss) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  setStepCounts(step);
  Step::state_code s = step->state();
  Job* job = step->job();
  bool parallel_of_other =
      step->mode() == Step::PARALLEL && job && strcmpx(job->schedulerId().c_str(), kCorvaSchedulerId) != 0;
  switch (s) {
    case Step::STATE_COMPLETED:
    case Step::STATE_REMOVED:
    case Step::STATE_NOTRUN: {
      if (appendStepHistory(ss)) startPreserveStepThread(step);
      if (parallel_of_other) job_keys.returnJobKey(step->jobKey());
      bool waits_for_complete =
          job && job->stepType() == Job::INTERACTIVE && ss->schedd_job && !ss->schedd_job->receivedComplete;
      if (!waits_for_complete && !(ss->flags & INITIALIZING) && ss->schedd_job) {
        if (ss->schedd_job->incrementCompletedCount() == 0) startStepsTerminatedThread(ss->schedd_job);
      }
      // An ended step's simulated end is not due any more.
      if (cv_simulator && simulator_time_delay_queue) simulator_time_delay_queue->unqueueStep(step);
      break;
    }
    case Step::STATE_IDLE:
    case Step::STATE_UNEXPANDED: {
      step->startTime(0);
      step->removeDispatchData();
      step->clearFlag(Step::FLAG_DISPATCHING);
      if (parallel_of_other) job_keys.returnJobKey(step->jobKey());
      int n = ss->activeTransactionCount();
      if (n > 0) {
        dprintfx(D_FULLDEBUG, "enqueueStep: Step %s being moved to IDLE state, purging %d transactions.\n",
                 step->id().c_str(), n);
        ss->flags |= PURGING_TRANSACTIONS;
        ss->purgeTransActions();
        ss->flags &= ~PURGING_TRANSACTIONS;
      }
      break;
    }
    case Step::STATE_REJECT_PENDING:
      ++ss->reject_count;
      break;
    default:
      break;
  }
}

void KmDaemon::requeueStep(ScheddStep* ss, int state) {
  if (!ss || !ss->step) return;
  dequeueStep(ss);
  auto s = static_cast<Step::state_code>(state);
  if (ss->step->state() != s) ss->step->state(s);
  enqueueStep(ss);
}

void KmDaemon::syncNewStep(ScheddStep* ss) {
  if (!ss || !ss->step) return;
  Step::state_code s = ss->step->state();
  if (s != Step::STATE_REJECT_PENDING && s != Step::STATE_REMOVE_PENDING && s != Step::STATE_VACATE_PENDING)
    return;
  int n = ss->step->machineCount();
  for (int i = 0; i < n && i < ss->machineListCount(); ++i) {
    CvMachine* m = ss->machine_list[i];
    Status* st = m ? ss->step->machineStatus(m->name()) : nullptr;
    if (!st) continue;
    if (st->state() == Status::STATE_COMPLETE_PENDING || st->state() == Status::STATE_REJECT_PENDING)
      ss->requeueStep(i, Status::STATE_RUNNING);
  }
}
