// Steps the daemon turns back: its own refusal to start a step, the vacate
// that takes a step off its machines and back to the queue, and the
// verification of a step's state with its execution daemons.
#include <ctime>

#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "spool/JobQueue.h"
#include "util/Debug.h"

namespace {
void set_step_messages(Step* step, const string& text) {
  step->setMessages(text);
}

}  // namespace

// Without a cluster configuration the result is -1, which scheddRejectStep takes as no limit.
int KmDaemon::maxJobReject() const {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_int(CV_VarMaxJobReject) : -1;
}

// An interactive step ends here as not run. Any other step counts one more rejection and, once the
// limit is reached, is either canceled or held; below the limit it goes back to idle to be tried
// again.
void KmDaemon::scheddRejectStep(ScheddStep* ss) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  Job* job = step->job();
  // The machines of the refused dispatch hold the step no longer.
  for (int i = 0; i < ss->machineListCount(); ++i) ss->dequeueStep(i);
  if (job && job->stepType() == Job::INTERACTIVE) {
    // Counted out of its present state like any other change: a step left
    // counted as pending keeps a draining daemon from ever being drained.
    requeueStep(ss, Step::STATE_NOTRUN);
    tellAPI(ss);
    cmNotices().tell(ss, Step::STATE_REMOVED, nullptr);
    return;
  }
  ++ss->reject_count;
  int max = maxJobReject();
  // A negative limit switches the check off. With a limit of 3, the third rejection is the first
  // to act, as 3 >= 3; with a limit of 0, the first one already does, as 1 >= 0.
  if (max >= 0 && ss->reject_count > 0 && ss->reject_count >= max) {
    int action = CvConfig::this_cluster ? CvConfig::this_cluster->get_int(CV_VarActionOnMaxReject) : 0;
    // Zero cancels the step, and any other value holds it. The canceled step returns at once,
    // because the requeue to idle below would bring an ended step back.
    if (action == 0) {
      string text = string::format("Step %s is canceled because it has been rejected %d time(s).",
                                   step->id().c_str(), ss->reject_count);
      dprintfx(D_ALWAYS, "REJECT_STEP: %s\n", text.c_str());
      set_step_messages(step, string("\n") + text);
      completeNonRestartableJob(ss, MailMaxRejects);
      return;
    }
    string text = string::format("Step %s is put in hold because it has been rejected %d time(s).",
                                 step->id().c_str(), ss->reject_count);
    dprintfx(D_ALWAYS, "REJECT_STEP: %s\n", text.c_str());
    set_step_messages(step, string("\n") + text);
    holdStep(ss, maxRejectHoldType());
    notifyUser(ss, MailMaxRejects, Step::STATE_REJECTED);
    // The count starts anew, so a step released from hold has the full number of tries again.
    // Control then goes on to the common requeue below.
    ss->reject_count = 0;
  }
  requeueStep(ss, Step::STATE_IDLE);
  cmNotices().tell(ss, Step::STATE_REJECTED, nullptr);
  startPreserveStepThread(step);
  notifyUser(ss, MailJobNotRunnable, Step::STATE_NOTRUN);
}

// The step is marked as vacating before the commands go out. The rest runs only when sendCommands
// returns nonzero; otherwise the step is left as it is, without a notice or a mail from here.
void KmDaemon::vacateStep(ScheddStep* ss, int* sig) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  requeueStep(ss, Step::STATE_VACATE_PENDING);
  if (!sendCommands(ss, step, VacateJobCmd, sig)) return;
  // Every machine is off the step.
  if (!step->stepVars().flagIsSet(STEPVARS_FLAG_RESTART)) {
    completeNonRestartableJob(ss, MailCompleteNonrestartableJob);
    return;
  }
  Vector<Vector<string>> nodes(0, 5);
  // The nodes are collected before the step is requeued as idle and used at the very end, when
  // their files are removed.
  step->getStartdNodes(nodes);
  step->flush_pending = false;
  step->vacate_pending = false;
  notifyUser(ss, MailJobTerminated, Step::STATE_VACATED);
  requeueStep(ss, Step::STATE_IDLE);
  if (step->flagIsSet(Step::FLAG_USER_HOLD)) {
    step->hold_and_vacate = true;
    dprintfx(D_ALWAYS, "Setting step %s to vacate and hold\n", step->id().c_str());
  }
  cmNotices().tell(ss, Step::STATE_VACATED, nullptr);
  startPreserveStepThread(step);
  removeStartdFiles(step, nodes);
}

// Shared end of a step that was rejected too often or vacated without being restartable; mail_id
// tells the owner which. The completion date is set first, so that the state change, the notice
// and the preserving thread all find it in place.
void KmDaemon::completeNonRestartableJob(ScheddStep* ss, int mail_id) {
  if (!ss || !ss->step) return;
  dprintfx(D_ALWAYS, "COMPLETE_NONRESTARTABLE_JOB: Step %s Completing.\n", ss->step->id().c_str());
  ss->step->completionDate(time(nullptr));
  notifyUser(ss, static_cast<MailId>(mail_id), Step::STATE_REMOVED);
  // The step ends as removed here, not through a removal that would mail
  // the owner a second time.
  requeueStep(ss, Step::STATE_REMOVED);
  cmNotices().tell(ss, Step::STATE_REMOVED, nullptr);
  startPreserveStepThread(ss->step);
}

// Settled states are reported again through cmNotices without asking the machines; in the
// remaining states the execution daemons are asked through VerifyJobCmd. An idle step is reported
// as vacated, a completed one along with its completion code.
void KmDaemon::verifyJobStatus(ScheddStep* ss) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  dprintfx(D_ALWAYS, "verifyJobStatus: Verifying status of step %s with startd.\n", step->id().c_str());
  switch (step->state()) {
    case Step::STATE_IDLE:
      cmNotices().tell(ss, Step::STATE_VACATED, nullptr);
      break;
    case Step::STATE_COMPLETED:
      cmNotices().tell(ss, Step::STATE_COMPLETED, step->completionCode(), nullptr);
      break;
    case Step::STATE_REMOVED:
    case Step::STATE_NOTRUN:
      cmNotices().tell(ss, step->state(), nullptr);
      break;
    default:
      sendCommands(ss, step, VerifyJobCmd, nullptr);
      break;
  }
}

// Settles a step whose state could not be verified on one machine, by what it was doing: a started
// step is forced idle, one being removed is forced out, and one still starting is rejected on that
// machine. In other states nothing happens.
void KmDaemon::noVerification(ScheddStep* ss, int index) {
  if (!ss || !ss->step) return;
  switch (ss->step->state()) {
    case Step::STATE_RUNNING:
    case Step::STATE_COMPLETE_PENDING:
    case Step::STATE_REJECT_PENDING:
    case Step::STATE_VACATE_PENDING:
    case Step::STATE_PREEMPTED:
    case Step::STATE_PREEMPT_PENDING:
    case Step::STATE_RESUME_PENDING:
      forceIdle(ss, index);
      break;
    case Step::STATE_REMOVE_PENDING:
      forceRemove(ss, index);
      break;
    case Step::STATE_PENDING:
    case Step::STATE_STARTING:
      // The index is checked here because this branch reads the machine list itself, for the
      // machine and for its name in the message.
      if (index >= 0 && index < ss->machineListCount() && ss->machine_list[index])
        forceReject(ss, ss->machine_list[index],
                    string::format("Verification of step %s on %s failed.", ss->step->id().c_str(),
                                   ss->machine_list[index]->name()),
                    true);
      break;
    default:
      break;
  }
}
