// The step state machine: a machine's reported status combined with the
// step's own state decides what happens to the step. Every entry runs with
// the step's write lock held.
#include <functional>

#include "api/common/JobStateChangeRmEvent.h"
#include "config/CvMachine.h"
#include "api/common/SchedulerRegistrationManager.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "spool/JobQueue.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "ScheddLockGuards.h"
#include "api/common/SchedulerRegistrationsGuard.h"

namespace {
using M = Status::state_code;

thread_local int status_dispatch_depth = 0;

struct InDispatch {
  InDispatch() { ++status_dispatch_depth; }
  ~InDispatch() { --status_dispatch_depth; }
};

bool interactive(ScheddStep* ss) {
  Job* job = ss->step->job();
  return job && job->stepType() == Job::INTERACTIVE;
}

M machine_state_at(ScheddStep* ss, int i) {
  if (i < 0 || i >= ss->machineListCount() || !ss->machine_list[i]) return Status::STATE_UNINITIALIZED;
  Status* st = ss->step->machineStatus(ss->machine_list[i]->name());
  return st ? st->state() : Status::STATE_UNINITIALIZED;
}

// The step states whose reports end coscheduled partners.
bool ends_partners(int old_state) {
  switch (old_state) {
    case Step::STATE_IDLE:
    case Step::STATE_PENDING:
    case Step::STATE_STARTING:
    case Step::STATE_RUNNING:
    case Step::STATE_VACATE_PENDING:
    case Step::STATE_PREEMPTED:
    case Step::STATE_PREEMPT_PENDING:
    case Step::STATE_RESUME_PENDING:
      return true;
    default:
      return false;
  }
}
}  // namespace

void KmDaemon::jobStatusCommand(CvMachine* machine, ScheddStep* ss) {
  if (!machine || !ss || !ss->step) return;
  KmStep* step = ss->step;
  Status* status = step->machineStatus(machine->name());
  if (status && step->startTime() == 0 && status->startTime() > 0) step->startTime(status->startTime());
  int index = ss->machineIndex(machine);
  if (index < 0 || !status) {
    dprintfx(D_ALWAYS, "JOB_STATUS: Step %s unable to update status for machine %s.\n", step->id().c_str(),
             machine->name());
    return;
  }
  ss->completion_record[index] = status;
  updateJobStatus(ss, status->state(), index);
}

void KmDaemon::updateJobStatus(ScheddStep* ss, int state, int index) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  if (dprintf_flag_is_set(D_TRANSACTION)) {
    CvMachine* m = (index >= 0 && index < ss->machineListCount()) ? ss->machine_list[index] : nullptr;
    Status* st = m ? step->machineStatus(m->name()) : nullptr;
    string state_text = st ? string(Status::stateName(static_cast<M>(state))) : string::format("%d", state);
    dprintfx(D_TRANSACTION,
             "JOB_STATUS: Step %s has current state (%s).  Server (%s) is being updated to new state (%s).\n",
             step->id().c_str(), Step::stateName(step->state()), m ? m->name() : "unknown",
             state_text.c_str());
  }
  int old = step->state();
  {
    InDispatch inside;
    switch (old) {
      case Step::STATE_IDLE:
      case Step::STATE_UNEXPANDED:
        handleIdle(ss, state);
        break;
      case Step::STATE_PENDING:
        handlePending(ss, state, index);
        break;
      case Step::STATE_STARTING:
        handleStarting(ss, state, index);
        break;
      case Step::STATE_RUNNING:
        handleRunning(ss, state, index);
        break;
      case Step::STATE_COMPLETE_PENDING:
        handleCompletePending(ss, state, index);
        break;
      case Step::STATE_REJECT_PENDING:
        handleRejectPending(ss, state, index);
        break;
      case Step::STATE_REMOVE_PENDING:
        handleRemovePending(ss, state, index);
        break;
      case Step::STATE_VACATE_PENDING:
        handleVacatePending(ss, state, index);
        break;
      case Step::STATE_PREEMPTED:
        handlePreempted(ss, state, index);
        break;
      case Step::STATE_PREEMPT_PENDING:
        handlePreemptPending(ss, state, index);
        break;
      case Step::STATE_RESUME_PENDING:
        handleResumePending(ss, state, index);
        break;
      default:
        // Ended steps take no more reports; migrating steps are handled by
        // the migration work, which is not part of this daemon yet.
        break;
    }
    if (step->getStepVars().flagIsSet(STEPVARS_FLAG_COSCHEDULE) && ends_partners(old)) {
      if (state == Status::STATE_REJECTED || state == Status::STATE_VACATED)
        terminateCoscheduleSteps(ss, Status::STATE_VACATED);
      else if (state == Status::STATE_REMOVED)
        terminateCoscheduleSteps(ss, Status::STATE_REMOVED);
    }
    if (scheddState.load() == scheddDraining) {
      CountGuard countHold(*this, TracedLock::READ, "KmDaemon::scheddIsIdle");
      bool idle = jobsRunning == 0 && jobsPending == 0 && jobsStarting == 0 && jobsRemovePending == 0;
      countHold.release();
      if (idle) {
        scheddState.store(scheddDrained);
        context_timer.wakeup();
      }
    }
  }
  if (step->state() != old) queueStateChangeEvent(ss, state);
}

bool KmDaemon::inStatusDispatch() {
  return status_dispatch_depth > 0;
}

void KmDaemon::queueStateChangeEvent(ScheddStep* ss, int machine_state) {
  KmStep* step = ss->step;
  dprintfx(D_FULLDEBUG, "Send CVR_JOB_STEP_STATE_CHANGE_EVENT for step %s, the new state is %s.\n",
           step->id().c_str(), Step::stateName(step->state()));
  auto* e = new JobStateChangeRmEvent;
  e->stepId = step->resmgrid();
  if (Job* job = step->job()) e->schedulerId(job->schedulerId());
  Step::state_code s = step->state();
  bool held = (s == Step::STATE_IDLE || s == Step::STATE_UNEXPANDED) && (step->flags() & 0x801a);
  e->state = state_to_cvr_step_state(held ? Step::STATE_HOLD : s);
  if (s == Step::STATE_IDLE && ss->reject_mach >= 0 && ss->reject_mach < ss->machineListCount() &&
      ss->machine_list[ss->reject_mach]) {
    e->rejectingMachine = ss->machine_list[ss->reject_mach]->name();
    e->stateFlags |= JobStateChangeRmEvent::kRejectedFlag;
  }
  if (machine_state == Status::STATE_COMPLETED || machine_state == Status::STATE_REMOVED ||
      machine_state == Status::STATE_CANCELED || machine_state == Status::STATE_VACATED) {
    int64_t words[JobStateChangeRmEvent::kUsageWords];
    TotalUsageGuard usageHold(*ss, TracedLock::READ);
    for (int i = 0; i < JobStateChangeRmEvent::kUsageWords; ++i) words[i] = ss->step_usage_total.value(i);
    usageHold.release();
    e->usage(words);
    e->completionDate = step->completionDate();
    Status* master = (ss->machineListCount() > 0 && ss->machine_list[0])
                         ? step->machineStatus(ss->machine_list[0]->name())
                         : nullptr;
    e->completionCode = master ? master->exitStatus() : step->completionCode();
  }
  const char* fn = "void KmDaemon::queueStateChangeEvent(ScheddStep*, int)";
  SchedulerRegistrationsGuard registrationsHold(*_scheduler_registrations, "scheduler_registrations", fn);
  _scheduler_registrations->queueEvent(e);
}

// The machine's messages go to an interactive step, which is removed;
// with_machine also marks the machine removed.
static void remove_interactive(KmDaemon* d, ScheddStep* ss, int index, bool with_machine) REQUIRES(ss) {
  d->setStepMessages(ss, index);
  if (with_machine) ss->requeueStep(index, Status::STATE_REMOVED);
  d->removeStep(ss, nullptr);
}

static void remove_with_machine(KmDaemon* d, ScheddStep* ss, int index) REQUIRES(ss) {
  ss->requeueStep(index, Status::STATE_REMOVED);
  d->removeStep(ss, nullptr);
}

// A machine's end while the step is being taken off its machines (a reject
// or a vacate in progress, or an end the step did not ask for): go_on is
// what takes a batch step further off them.
static void taking_off(KmDaemon* d, ScheddStep* ss, int state, int index,
                       const std::function<void()>& go_on) REQUIRES(ss) {
  bool inter = interactive(ss);
  switch (state) {
    case Status::STATE_COMPLETED:
    case Status::STATE_REJECTED:
    case Status::STATE_VACATED:
      if (inter) {
        remove_interactive(d, ss, index, true);
      } else {
        ss->requeueStep(index, Status::STATE_IDLE);
        go_on();
      }
      break;
    case Status::STATE_REMOVED:
    case Status::STATE_CANCELED:
      remove_with_machine(d, ss, index);
      break;
    case Status::STATE_MACHINE_DOWN:
      if (inter)
        remove_interactive(d, ss, index, false);
      else
        go_on();
      break;
    default:
      break;
  }
}

// The rule for a machine that reports an end the step did not ask for.
static void terminal(KmDaemon* d, ScheddStep* ss, int state, int index) REQUIRES(ss) {
  if (state == Status::STATE_REJECTED && !interactive(ss)) {
    ss->requeueStep(index, Status::STATE_IDLE);
    d->requeueStep(ss, Step::STATE_REJECT_PENDING);
    d->rejectStep(ss, index);
  } else if (state == Status::STATE_REMOVED && interactive(ss)) {
    remove_interactive(d, ss, index, true);
  } else {
    taking_off(d, ss, state, index, [&]() REQUIRES(ss) { d->vacateStep(ss, nullptr); });
  }
}

static bool is_terminal_report(int state) {
  return state >= Status::STATE_REJECTED && state <= Status::STATE_CANCELED;
}

static void completed(KmDaemon* d, ScheddStep* ss, int index) REQUIRES(ss) {
  ss->requeueStep(index, Status::STATE_COMPLETED);
  d->handleCompletion(ss);
}

void KmDaemon::handleIdle(ScheddStep* ss, int state) {
  if (state == Status::STATE_REMOVED) {
    removeStep(ss, nullptr);
  } else if ((state == Status::STATE_REJECTED || state == Status::STATE_VACATED) && interactive(ss)) {
    removeStep(ss, nullptr);
  }
}

void KmDaemon::handlePending(ScheddStep* ss, int state, int index) {
  switch (state) {
    case Status::STATE_READY:
      ss->requeueStep(index, Status::STATE_READY);
      if (interactive(ss))
        markStepRunning(ss);
      else
        tryToEnqueue(ss);
      break;
    case Status::STATE_SOME_RUNNING:
    case Status::STATE_RUNNING:
      switchToStarting(ss, state, index);
      break;
    case Status::STATE_COMPLETED:
      completed(this, ss, index);
      break;
    default:
      if (is_terminal_report(state)) terminal(this, ss, state, index);
      break;
  }
}

void KmDaemon::handleStarting(ScheddStep* ss, int state, int index) {
  switch (state) {
    case Status::STATE_SOME_RUNNING:
    case Status::STATE_RUNNING:
      ss->requeueStep(index, Status::STATE_RUNNING);
      markStepRunning(ss);
      break;
    case Status::STATE_COMPLETED:
      completed(this, ss, index);
      break;
    default:
      if (is_terminal_report(state)) terminal(this, ss, state, index);
      break;
  }
}

void KmDaemon::handleRunning(ScheddStep* ss, int state, int index) {
  switch (state) {
    case Status::STATE_COMPLETED:
      completed(this, ss, index);
      break;
    case Status::STATE_CANCELED:
      // Step::messages appends under the step's message lock.
      ss->step->messages(string("Corvane"));
      remove_with_machine(this, ss, index);
      break;
    default:
      if (is_terminal_report(state)) terminal(this, ss, state, index);
      break;
  }
}

// Reports of a machine that is still at work while the step is ending.
static bool still_at_work(int state) {
  return state == Status::STATE_PENDING || state == Status::STATE_READY ||
         state == Status::STATE_SOME_RUNNING || state == Status::STATE_RUNNING ||
         state == Status::STATE_PREEMPTED;
}

void KmDaemon::handleCompletePending(ScheddStep* ss, int state, int index) {
  if (still_at_work(state))
    handleCompletion(ss);
  else if (state == Status::STATE_COMPLETED)
    completed(this, ss, index);
  else if (is_terminal_report(state))
    terminal(this, ss, state, index);
}

void KmDaemon::handleRejectPending(ScheddStep* ss, int state, int index) {
  auto go_on = [&]() REQUIRES(ss) { rejectStep(ss, index); };
  if (still_at_work(state))
    go_on();
  else if (state == Status::STATE_COMPLETED) {
    // A machine that finished is off the step, whatever the job.
    ss->requeueStep(index, Status::STATE_IDLE);
    go_on();
  } else {
    taking_off(this, ss, state, index, go_on);
  }
}

void KmDaemon::handleRemovePending(ScheddStep* ss, int state, int index) {
  switch (state) {
    case Status::STATE_COMPLETED:
    case Status::STATE_REJECTED:
    case Status::STATE_REMOVED:
    case Status::STATE_VACATED:
    case Status::STATE_CANCELED:
      remove_with_machine(this, ss, index);
      break;
    case Status::STATE_MACHINE_DOWN:
      removeStep(ss, nullptr);
      break;
    default:
      if (still_at_work(state)) removeStep(ss, nullptr);
      break;
  }
}

void KmDaemon::handleVacatePending(ScheddStep* ss, int state, int index) {
  auto go_on = [&]() REQUIRES(ss) { vacateStep(ss, nullptr); };
  if (still_at_work(state))
    go_on();
  else
    taking_off(this, ss, state, index, go_on);
}

void KmDaemon::handlePreempted(ScheddStep* ss, int state, int index) {
  switch (state) {
    case Status::STATE_PENDING:
    case Status::STATE_READY:
      ss->requeueStep(index, static_cast<M>(state));
      requeueStep(ss, Step::STATE_RESUME_PENDING);
      break;
    case Status::STATE_SOME_RUNNING:
    case Status::STATE_RUNNING:
      ss->requeueStep(index, Status::STATE_RUNNING);
      requeueStep(ss, Step::STATE_RESUME_PENDING);
      resumeStep(ss);
      break;
    case Status::STATE_COMPLETED:
      completed(this, ss, index);
      break;
    default:
      if (is_terminal_report(state)) terminal(this, ss, state, index);
      break;
  }
}

void KmDaemon::handlePreemptPending(ScheddStep* ss, int state, int index) {
  switch (state) {
    case Status::STATE_READY:
      if (!interactive(ss)) {
        ss->requeueStep(index, Status::STATE_READY);
        tryToEnqueue(ss);
      }
      break;
    case Status::STATE_COMPLETED:
      completed(this, ss, index);
      break;
    case Status::STATE_PREEMPTED:
      ss->requeueStep(index, Status::STATE_PREEMPTED);
      switchToPreempted(ss);
      break;
    default:
      if (is_terminal_report(state)) terminal(this, ss, state, index);
      break;
  }
}

void KmDaemon::handleResumePending(ScheddStep* ss, int state, int index) {
  switch (state) {
    case Status::STATE_PENDING:
    case Status::STATE_READY:
      ss->requeueStep(index, static_cast<M>(state));
      resumeStep(ss);
      break;
    case Status::STATE_SOME_RUNNING:
    case Status::STATE_RUNNING:
      ss->requeueStep(index, Status::STATE_RUNNING);
      resumeStep(ss);
      break;
    case Status::STATE_COMPLETED:
      completed(this, ss, index);
      break;
    default:
      if (is_terminal_report(state)) terminal(this, ss, state, index);
      break;
  }
}

void KmDaemon::switchToStarting(ScheddStep* ss, int state, int index) {
  for (int i = 0; i < ss->machineListCount(); ++i)
    if (machine_state_at(ss, i) == Status::STATE_PENDING) ss->requeueStep(i, Status::STATE_READY);
  handleStarting(ss, state, index);
}

void KmDaemon::switchToPreempted(ScheddStep* ss) {
  for (int i = 0; i < ss->machineListCount(); ++i)
    if (machine_state_at(ss, i) != Status::STATE_PREEMPTED) return;
  requeueStep(ss, Step::STATE_PREEMPTED);
  cmNotices().tell(ss, Step::STATE_PREEMPTED, nullptr);
  startPreserveStepThread(ss->step);
}

// A given-up order is fed under the step's lock: a purge that is part of
// the step's own purge of its orders runs on the thread that holds it, any
// other takes it here.
static void feed_purge(KmDaemon* d, ScheddStep* ss, int state, int index) {
  if (!ss || !ss->step) return;
  StepLockGuard stepHold(ss, TracedLock::WRITE, StepLockGuard::UNLESS_HELD, "KmDaemon::purge");
  d->updateJobStatus(ss, state, index);
}

void KmDaemon::purgeComplete(ScheddStep* ss, int index) {
  feed_purge(this, ss, Status::STATE_COMPLETED, index);
}
void KmDaemon::purgeIdle(ScheddStep* ss, int index) {
  feed_purge(this, ss, Status::STATE_VACATED, index);
}
void KmDaemon::purgeRemove(ScheddStep* ss, int index) {
  feed_purge(this, ss, Status::STATE_REMOVED, index);
}
void KmDaemon::purgeReject(ScheddStep* ss, int index) {
  feed_purge(this, ss, Status::STATE_REJECTED, index);
}

void KmDaemon::startJobStatusCommand(void* step, void* machine) {
  auto* ss = static_cast<ScheddStep*>(step);
  if (!ss) return;
  StepLockGuard stepHold(ss, TracedLock::WRITE, "startJobStatusCommand");
  if (theKmDaemon) theKmDaemon->jobStatusCommand(static_cast<CvMachine*>(machine), ss);
  stepHold.release();
  ss->rel_stepRef("startJobStatusCommand");
}
