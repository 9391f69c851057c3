/*
 * Sends a step's id and eligibility time to the resource manager. The constructor takes a step
 * reference that the destructor gives back, so the step stays valid while the notice waits in a
 * queue. The time is read when do_command runs and not at construction, so a retry sends the value
 * that holds by then.
 */
#include "JobEligibleOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/CvNetProcess.h"
#include "net/Machine.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

JobEligibleOutboundTransaction::JobEligibleOutboundTransaction(ScheddStep* step)
    : OutboundTransAction(JobEligibleCmd, SockStream), ss(step) {
  sender = CV_XactSchedd;
  receiver = CV_XactResd;
  if (ss) ss->get_stepRef("JobEligibleOutboundTransaction");
}

JobEligibleOutboundTransaction::~JobEligibleOutboundTransaction() {
  if (ss) ss->rel_stepRef("JobEligibleOutboundTransaction");
}

void JobEligibleOutboundTransaction::enqueued(MachineQueue* q) {
  OutboundTransAction::enqueued(q);
  if (ss) ss->enqueued(this);
}

void JobEligibleOutboundTransaction::dequeued() {
  OutboundTransAction::dequeued();
  if (ss) ss->dequeued(this);
}

void JobEligibleOutboundTransaction::do_command() {
  if (!ss) {
    status = 0;
    return;
  }
  string sid = ss->ssid;
  long eligible = 0;
  if (ss->step) {
    // The read lock covers only the copying of the time. It is released before the stream is used,
    // so a slow peer does not keep writers of the step waiting.
    StepLockGuard stepHold(ss, TracedLock::READ, "virtual void JobEligibleOutboundTransaction::do_command()");
    eligible = static_cast<long>(ss->step->eligibilityTime());
    stepHold.release();
  }
  dprintfx(D_FULLDEBUG, "Sent JOB_ELIGIBLE_TIME (%d) for %s\n", number, sid.c_str());
  status = stream->route(sid) && stream->route32(eligible) && stream->endofrecord(1);
  if (status) return;
  string to;
  // The name is needed only for the log line: the notice's own destination if it has one, else the
  // configured resource manager.
  if (dest) {
    to = dest->name();
  } else if (CvNetProcess::theCvNetProcess) {
    to = CvNetProcess::theCvNetProcess->managerQueues().resourceManager();
  }
  dprintfx(D_ALWAYS, "Cannot send JOB_ELIGIBLE_TIME data to resmgr on %s\n", to.c_str());
}
