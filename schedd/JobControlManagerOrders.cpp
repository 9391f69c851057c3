// Job control: the central manager's orders for one step (a new priority,
// a step that cannot run, a new eligibility time, a reservation binding).
#include "JobControl.h"

#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "JobEligibleOutboundTransaction.h"
#include "JobStatusOutboundTransaction.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "util/Debug.h"

namespace {
// As in the hold commands, one label per order marks both the taking and the giving back of the
// step reference.
constexpr char kPrioFn[] = "jobPrioCommand->findStep";
constexpr char kNotRunFn[] = "void JobControl::markNotRunnable(const string&, const string&)";
constexpr char kEligibleFn[] = "jobEligibleCommand->findStep";
constexpr char kBindFn[] = "RES: JobBindCmd";
constexpr int kNotRunCompletionCode = 1002;

// A step that reached one of these has ended for good.
bool has_ended(Step::state_code s) {
  // A step in STATE_REMOVE_PENDING is not counted as ended, although changePriority turns such a
  // step away.
  return s == Step::STATE_COMPLETED || s == Step::STATE_REMOVED || s == Step::STATE_CANCELED ||
         s == Step::STATE_NOTRUN || s == Step::STATE_TERMINATED;
}
}  // namespace

// A step that is gone is reported in one of two ways: by id through a new transaction when there
// is no record, or through tell when the record is still here.
void JobControl::changePriority(const string& step_id, int priority) {
  ScheddStep* ss = d_.findStep(step_id, kPrioFn);
  if (!ss) {
    dprintfx(D_ALWAYS, "PRIO: Cannot find step %s. Sending Step::STATE_REMOVED to CM.\n", step_id.c_str());
    auto* t = new JobStatusOutboundTransaction(step_id, JobRemovedCmd);
    t->get_ref(kPrioFn);
    d_.cmNotices().queueJobUpdate(t);
    t->rel_ref(kPrioFn);
    return;
  }
  {
    StepLockGuard hold(ss, TracedLock::WRITE, kPrioFn);
    KmStep* step = ss->step;
    // A record without a step is treated as removed, which also avoids reading the state through a
    // null pointer.
    Step::state_code s = step ? step->state() : Step::STATE_REMOVED;
    if (!step || s == Step::STATE_REMOVE_PENDING || s == Step::STATE_COMPLETED || s == Step::STATE_REMOVED) {
      dprintfx(D_ALWAYS, "PRIO: Step %s is REMOVED or COMPLETED.\n", step_id.c_str());
      d_.cmNotices().tell(ss, Step::STATE_REMOVED, nullptr);
    } else {
      step->priority(priority);
      d_.startPreserveStepThread(step);
    }
  }
  // The inner block has ended by now, so the lock is released before the reference that keeps the
  // record. The other orders here use the same block for the same reason.
  ss->rel_stepRef(kPrioFn);
}

// An unknown step is ignored without a log line or a notice.
void JobControl::markNotRunnable(const string& step_id, const string& messages) {
  ScheddStep* ss = d_.findStep(step_id, kNotRunFn);
  if (!ss) return;
  {
    StepLockGuard hold(ss, TracedLock::WRITE, kNotRunFn);
    KmStep* step = ss->step;
    // A step that ended already stays as it ended.
    if (step && !has_ended(step->state())) {
      step->completionCode(kNotRunCompletionCode);
      step->messages(messages);
      // Set before either branch below moves the step to STATE_NOTRUN, so whatever acts on that
      // change finds the flag in place.
      ss->flags |= DONT_TELL_NEGOTIATOR;
      Job* job = step->job();
      // An interactive job's step is requeued as NOTRUN at once and the result goes to its API,
      // with the start time cleared first. Other steps reach the same state through the completion
      // thread.
      if (job && job->stepType() == Job::INTERACTIVE) {
        dprintfx(D_ALWAYS, "NOT_RUN: Forwarding NOTRUN to API.\n");
        d_.requeueStep(ss, Step::STATE_NOTRUN);
        step->startTime(0);
        d_.tellAPI(ss);
      } else {
        d_.startCompleteStepThread(ss, Step::STATE_NOTRUN);
      }
    }
  }
  ss->rel_stepRef(kNotRunFn);
}

// Unlike a priority change, an order for an unknown step sends no removed notice.
void JobControl::changeEligibility(const string& step_id, int when) {
  ScheddStep* ss = d_.findStep(step_id, kEligibleFn);
  if (!ss) {
    dprintfx(D_ALWAYS, "JOB ELIGIBILITY: Cannot find step %s. Ignored!\n", step_id.c_str());
    return;
  }
  {
    StepLockGuard hold(ss, TracedLock::WRITE, kEligibleFn);
    if (KmStep* step = ss->step) {
      step->eligibilityTime(static_cast<time_t>(when));
      d_.startPreserveStepThread(step);
      // Built and queued after the new time is set and while the lock is still held, so the
      // resource manager's notice cannot be prepared from the old time.
      auto* t = new JobEligibleOutboundTransaction(ss);
      t->get_ref(kEligibleFn);
      d_.queueResourceManager(t);
      t->rel_ref(kEligibleFn);
    }
  }
  ss->rel_stepRef(kEligibleFn);
}

// For a container step only the flexible reservation id changes; its own reservation id and
// binding stay as they are.
void JobControl::bindReservation(const string& step_id, const string& reservation_id, int method) {
  ScheddStep* ss = d_.findStep(step_id, kBindFn);
  if (!ss) {
    dprintfx(D_ALWAYS, "RES: JobBindCmd: Cannot find step %s.\n", step_id.c_str());
    return;
  }
  {
    StepLockGuard hold(ss, TracedLock::WRITE, kBindFn);
    if (KmStep* step = ss->step) {
      string old = step->_reservation_id;
      if (step->_container_step) {
        step->_flex_reservation_id = reservation_id;
      } else {
        step->_reservation_id = reservation_id;
        // Any method other than soft binds firmly, including a value that is not known here.
        step->_reservation_binding =
            method == Step::RESERVATION_BIND_SOFT ? Step::RESERVATION_BIND_SOFT : Step::RESERVATION_BIND_FIRM;
      }
      // Cleared for both kinds of step, so no earlier request remains once the binding is set.
      step->_requested_reservation_id = string();
      dprintfx(D_RESERVATION, "RES: JobBindCmd: step %s: change reservation_id from (%s) to (%s).\n",
               step_id.c_str(), old.c_str(), reservation_id.c_str());
      d_.startPreserveStepThread(step);
    }
  }
  ss->rel_stepRef(kBindFn);
}
