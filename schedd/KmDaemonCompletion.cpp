// The end of a step: completion once every machine has finished, the reject
// and the removal that take it off its machines, the resume of a preempted
// step and the coscheduled partners of a step that ended early. The end of
// a job whose last step is done is KmDaemonJobEnd.cpp's.
#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <memory>

#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "FairShare/FairShare.h"
#include "FairShare/FairShareHashtable.h"
#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "ScheddJob.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "SendFairShareDataOutboundTransaction.h"
#include "StepWorkerThread.h"
#include "spool/JobQueue.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
Status* status_at(ScheddStep* ss, int i) {
  if (i < 0 || i >= ss->machineListCount() || !ss->machine_list[i]) return nullptr;
  return ss->step->machineStatus(ss->machine_list[i]->name());
}

bool of_this_scheduler(Job* job) {
  return !job || KmDaemon::isCorvaScheduled(job);
}

// Whether the step's job can be written to the spool on this thread now: the
// step is its job's only step and this thread holds its write lock, so the
// write takes no step lock. Writing a job of several steps here would take
// the siblings' locks under this one, and a sibling's holder doing the same
// waits for this one's: those go to the spool writer.
bool spool_write_takes_no_lock(KmStep* step) {
  Job* job = step->job();
  if (!job) return false;
  Job::cursor_t c = nullptr;
  if (job->getFirstJobStep(c) != step || job->getNextJobStep(c)) return false;
  Thread* self = Thread::getThread();
  return self && step->writeLockHolder() == self->number();
}

struct PartnerOrder {
  ScheddStep* partner;
  int state;
};
}  // namespace

void KmDaemon::handleCompletion(ScheddStep* ss) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  Status* master = status_at(ss, 0);
  bool master_done = master && master->state() == Status::STATE_COMPLETED;
  if (master_done) step->completionCode(master->exitStatus());
  if (step->mode() == Step::PARALLEL && master_done && step->state() != Step::STATE_COMPLETE_PENDING) {
    dprintfx(D_ALWAYS, "handleCompletion: Send CompleteJobCmd for step %s to %d machines.\n",
             step->id().c_str(), step->machineCount() - 1);
    sendCommands(ss, step, CompleteJobCmd, nullptr);
    requeueStep(ss, Step::STATE_COMPLETE_PENDING);
  }
  bool done = true;
  for (int i = 0; i < ss->machineListCount(); ++i) {
    Status* st = status_at(ss, i);
    // A machine without a status cannot hold the completion back.
    if (!st) continue;
    if (st->state() == Status::STATE_IDLE || st->state() == Status::STATE_REMOVED)
      ss->requeueStep(i, Status::STATE_COMPLETED);
    else if (st->state() != Status::STATE_COMPLETED)
      done = false;
  }
  if (!done) return;
  if (step->flush_pending || step->vacate_pending)
    vacateStep(ss, nullptr);
  else
    completeStep(ss, Step::STATE_COMPLETED);
}

void KmDaemon::completeStep(ScheddStep* ss, int final_state) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  auto f = static_cast<Step::state_code>(final_state);
  step->completionDate(time(nullptr));
  energy_.setStepEnergy(ss, f);
  setStepUsageTotals(ss);
  std::unique_ptr<FairShareHashtable> charge;
  if (FairShare::isOn()) charge.reset(step->getFairShareData("completeStep", 0));
  // The end is in the spool before the user and the central manager hear
  // of it, so that a daemon stopping in between does not bring the step
  // back as running.
  if (spool_write_takes_no_lock(step)) storeCompleteStepStatus(step, f);
  if (f == Step::STATE_NOTRUN)
    notifyUser(ss, MailJobNotRunnable, Step::STATE_NOTRUN);
  else if (f == Step::STATE_REMOVED || f == Step::STATE_COMPLETED)
    notifyUser(ss, MailJobTerminated, f);
  if (!(ss->flags & DONT_TELL_NEGOTIATOR)) {
    if (f == Step::STATE_REMOVED) {
      cmNotices().tell(ss, Step::STATE_REMOVED, nullptr);
    } else if (f == Step::STATE_COMPLETED) {
      dprintfx(D_FULLDEBUG, "%s: Telling CM that step %s is complete.\n",
               "void KmDaemon::completeStep(ScheddStep*, Step::state_code)", step->id().c_str());
      cmNotices().tell(ss, Step::STATE_COMPLETED, step->completionCode(), nullptr);
    }
  }
  requeueStep(ss, f);
  // The spool writer reads the step once this thread lets it go: it writes
  // the final state.
  startPreserveStepThread(step);
  if (step->machineCount() > 0) {
    Vector<Vector<string>> nodes(0, 5);
    step->getStartdNodes(nodes);
    removeStartdFiles(step, nodes);
  }
  if (step->job() && step->job()->stepType() == Job::INTERACTIVE && !step->flagIsSet(Step::FLAG_NO_ALLOCATE))
    tellAPI(ss);
  recordCkptFileName(step);
  if (charge) chargeFairShare(std::move(charge), of_this_scheduler(step->job()));
}

void KmDaemon::chargeFairShare(std::unique_ptr<FairShareHashtable> charge, bool tell_cm) {
  if (!charge) return;
  if (globalScheddFairShareHashtable)
    globalScheddFairShareHashtable->accumulate(charge.get(),
                                               "void KmDaemon::chargeFairShare(FairShareHashtable*)");
  // The notice owns the table from here on.
  if (tell_cm) SendFairShareDataOutboundTransaction::queueToCentralManager(charge.release());
}

void KmDaemon::startCompleteStepThread(ScheddStep* ss, int state) {
  if (!ss) return;
  StepWorkerThread::start(ss, &KmDaemon::completeStepThread, new int(state), "KmDaemon::completeStepThread",
                          "void KmDaemon::startCompleteStepThread(ScheddStep*, Step::state_code)",
                          "complete");
}

void KmDaemon::completeStepThread(void* step, void* state) {
  StepWorkerThread::run(step, state, "KmDaemon::completeStepThread",
                        [](ScheddStep* ss, int* s) REQUIRES(ss) { theKmDaemon->completeStep(ss, *s); });
}

void KmDaemon::rejectStep(ScheddStep* ss, int index) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  Status* rec = (index >= 0 && index < ss->machineListCount() && ss->completion_record)
                    ? ss->completion_record[index]
                    : nullptr;
  if (rec && rec->messages().size() > 0) {
    setStepMessages(ss, index);
    string text;
    for (int k = 0; k < rec->messages().size(); ++k) {
      // Continuation lines are indented under the first.
      std::string line;
      for (const char* c = rec->messages()[k].c_str(); *c; ++c) {
        line += *c;
        if (*c == '\n') line += '\t';
      }
      text += line.c_str();
    }
    dprintfx(D_ALWAYS, "REJECT_STEP: Step %s reject_count=%d rejected for this reason: \n\t%s\n",
             step->id().c_str(), ss->reject_count, text.c_str());
  }
  if (ss->reject_mach < 0) ss->reject_mach = index;
  if (!sendCommands(ss, step, VacateJobCmd, nullptr)) return;
  // Every machine is off the step.
  int max = maxJobReject();
  if (of_this_scheduler(step->job()) && max >= 0 && ss->reject_count > 0 && ss->reject_count >= max) {
    int action = CvConfig::this_cluster ? CvConfig::this_cluster->get_int(CV_VarActionOnMaxReject) : 0;
    if (action == 0) {
      string text = string::format("Step %s is canceled because it has been rejected %d time(s).",
                                   step->id().c_str(), ss->reject_count);
      step->messages(string("\n") + text);
      dprintfx(D_ALWAYS, "REJECT_STEP: %s\n", text.c_str());
      completeNonRestartableJob(ss, MailMaxRejects);
      return;
    }
    string text = string::format("Step %s is put in hold because it has been rejected %d time(s).",
                                 step->id().c_str(), ss->reject_count);
    step->messages(string("\n") + text);
    holdStep(ss, maxRejectHoldType());
    dprintfx(D_ALWAYS, "REJECT_STEP: %s\n", text.c_str());
    notifyUser(ss, MailMaxRejects, Step::STATE_REJECTED);
    ss->reject_count = 0;
  }
  Vector<Vector<string>> nodes(0, 5);
  step->getStartdNodes(nodes);
  string rejecter;
  if (ss->reject_mach >= 0 && ss->reject_mach < ss->machineListCount() && ss->machine_list[ss->reject_mach])
    rejecter = ss->machine_list[ss->reject_mach]->name();
  requeueStep(ss, Step::STATE_IDLE);
  cmNotices().tell(ss, Step::STATE_REJECTED, rejecter, nullptr);
  if (step->accountingOn()) step->getStepVars().setFlag(STEPVARS_FLAG_ONCE_VACATED);
  startPreserveStepThread(step);
  removeStartdFiles(step, nodes);
}

void KmDaemon::removeStep(ScheddStep* ss, int* sig) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  int old = step->state();
  Status* master = status_at(ss, 0);
  if (master && master->state() == Status::STATE_REMOVED) step->completionCode(master->exitStatus());
  switch (old) {
    case Step::STATE_REJECT_PENDING:
    case Step::STATE_VACATE_PENDING:
      requeueStep(ss, Step::STATE_REMOVE_PENDING);
      break;
    case Step::STATE_REMOVE_PENDING:
      break;
    case Step::STATE_NOTRUN:
      requeueStep(ss, Step::STATE_REMOVED);
      return;
    case Step::STATE_REMOVED:
      return;
    default: {
      requeueStep(ss, Step::STATE_REMOVE_PENDING);
      if (ss->flags & PURGING_TRANSACTIONS) return;
      int n = ss->activeTransactionCount();
      if (n > 0)
        dprintfx(D_ALWAYS, "REMOVE_STEP: Step %s purging %d transactions before terminating.\n",
                 step->id().c_str(), n);
      else
        dprintfx(D_ALWAYS, "REMOVE_STEP: Step %s no transactions to be purged.\n", step->id().c_str());
      ss->flags |= PURGING_TRANSACTIONS;
      ss->purgeTransActions();
      ss->flags &= ~PURGING_TRANSACTIONS;
      // A purged order's clean-up may have ended the step already.
      if (step->state() != Step::STATE_REMOVE_PENDING) return;
      break;
    }
  }
  if (!sendCommands(ss, step, KillJobCmd, sig)) return;
  completeStep(ss, Step::STATE_REMOVED);
  // Inside a status dispatch the dispatch sends the event itself.
  if (old == Step::STATE_IDLE && !inStatusDispatch()) {
    dprintfx(D_FULLDEBUG, "Send CVR_JOB_STEP_STATE_CHANGE_EVENT for step %s, new state is REMOVED.\n",
             step->id().c_str());
    queueStateChangeEvent(ss, -1);
  }
}

void KmDaemon::resumeStep(ScheddStep* ss) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  // The resume is done once every machine runs again (or is ready to), or
  // once every machine turns out to have been only pending or ready: then
  // the step had not really started and starts again.
  bool all_running = true, all_pending = true;
  for (int i = 0; i < ss->machineListCount(); ++i) {
    Status* st = status_at(ss, i);
    int s = st ? st->state() : Status::STATE_UNINITIALIZED;
    all_running = all_running && (s == Status::STATE_RUNNING || s == Status::STATE_READY);
    all_pending = all_pending && (s == Status::STATE_PENDING || s == Status::STATE_READY);
    if (!all_running && !all_pending) return;
  }
  if (all_pending) {
    requeueStep(ss, Step::STATE_PENDING);
    cmNotices().tell(ss, Step::STATE_PENDING, nullptr);
    Job* job = step->job();
    if (job && job->stepType() == Job::INTERACTIVE)
      markStepRunning(ss);
    else
      tryToEnqueue(ss);
  } else {
    int previous = step->state();
    requeueStep(ss, Step::STATE_RUNNING);
    cmNotices().tell(ss, Step::STATE_RUNNING, previous);
  }
  // The time since the preempt order counts as preempted; a resume without
  // a preempt before it adds nothing.
  time_t now = time(nullptr);
  if (step->preempt_time > 0 && now > step->preempt_time)
    step->_dispatch_accum_preempt_time += static_cast<int>(now - step->preempt_time);
  step->preempt_time = 0;
  startPreserveStepThread(step);
}

void KmDaemon::terminateCoscheduleSteps(ScheddStep* ss, int state) {
  const char* fn = "void KmDaemon::terminateCoscheduleSteps(ScheddStep*, Status::state_code)";
  if (!ss || !ss->step || !ss->step->job()) return;
  Job* job = ss->step->job();
  Job::cursor_t c = nullptr;
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) {
    if (s == ss->step || !s->getStepVars().flagIsSet(STEPVARS_FLAG_COSCHEDULE)) continue;
    ScheddStep* partner = findStep(s->id(), fn);
    if (!partner) continue;
    auto* order = new PartnerOrder{partner, state};
    ThreadAttrs attrs;
    int rc = Thread::start(attrs, &KmDaemon::terminateCoscheduleStepThread, order, nullptr, 0,
                           "terminateCoscheduleStepThread");
    if (rc < 0) {
      dprintfx(D_ALWAYS, "%s: Cannot start thread to terminate step %s.  rc = %d\n", fn, s->id().c_str(), rc);
      partner->rel_stepRef(fn);
      delete order;
    }
  }
}

void KmDaemon::terminateCoscheduleStepThread(void* arg, void*) {
  const char* fn = "static void KmDaemon::terminateCoscheduleStepThread(void*, void*)";
  auto* order = static_cast<PartnerOrder*>(arg);
  ScheddStep* ss = order->partner;
  int state = order->state;
  delete order;
  StepLockGuard stepHold(ss, TracedLock::WRITE, fn);
  int s = ss->step ? ss->step->state() : -1;
  auto one_of = [s](std::initializer_list<int> states) {
    return std::find(states.begin(), states.end(), s) != states.end();
  };
  if (state == Status::STATE_REMOVED &&
      one_of({Step::STATE_IDLE, Step::STATE_REJECT_PENDING, Step::STATE_VACATE_PENDING, Step::STATE_HOLD,
              Step::STATE_NOTQUEUED, Step::STATE_PENDING, Step::STATE_STARTING, Step::STATE_RUNNING,
              Step::STATE_PREEMPTED, Step::STATE_PREEMPT_PENDING, Step::STATE_RESUME_PENDING})) {
    dprintfx(D_ALWAYS,
             "%s: Step %s is being removed because a coschedule step was removed by a Corva_startd or "
             "Corva_starter process\n",
             fn, ss->ssid.c_str());
    theKmDaemon->removeStep(ss, nullptr);
  } else if (state == Status::STATE_VACATED &&
             one_of({Step::STATE_PENDING, Step::STATE_STARTING, Step::STATE_RUNNING, Step::STATE_PREEMPTED,
                     Step::STATE_PREEMPT_PENDING, Step::STATE_RESUME_PENDING})) {
    dprintfx(
        D_ALWAYS,
        "%s: Step %s is being vacated because a coschedule step was rejected or vacated by a Corva_startd "
        "or Corva_starter process\n",
        fn, ss->ssid.c_str());
    theKmDaemon->vacateStep(ss, nullptr);
  }
  stepHold.release();
  ss->rel_stepRef(fn);
}
