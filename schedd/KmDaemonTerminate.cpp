// Removal of a step on request (the terminate and signal requests, a step
// that cannot be restarted), the submitting program's job check and the
// queue of the direct step orders.
#include "config/CvMachine.h"
#include "net/MachineQueue.h"
#include "job/Job.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "ScheddJob.h"
#include "ScheddMachine.h"
#include "ScheddStep.h"
#include "StepWorkerThread.h"
#include "util/Debug.h"
#include "util/TimeText.h"

void KmDaemon::doJobRemoveCommand(ScheddStep* ss, int* sig) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  dprintfx(D_TRANSACTION, "REMOVE_STEP: Step %s starting remove.\n", step->id().c_str());
  switch (step->state()) {
    case Step::STATE_REMOVE_PENDING:
    case Step::STATE_COMPLETED:
    case Step::STATE_REMOVED:
    case Step::STATE_NOTRUN:
      dprintfx(D_ALWAYS, "REMOVE_STEP: Cannot remove step %s, remove already in progress.\n", step->id().c_str());
      return;
    default:
      break;
  }
  Job* job = step->job();
  if (job && job->stepType() == Job::INTERACTIVE && step->flagIsSet(Step::FLAG_NO_ALLOCATE)) tellISS(ss);
  if (step->state() != Step::STATE_RUNNING) ss->flags |= DONT_SEND_MAIL;
  removeStep(ss, sig);
}

void KmDaemon::startJobRemoveThread(ScheddStep* ss, int* sig) {
  if (!ss) return;
  // The caller's signal need not outlive the call: the thread gets a copy.
  StepWorkerThread::start(ss, &KmDaemon::jobRemoveThread, sig ? new int(*sig) : nullptr, "jobRemoveThread",
                          "void KmDaemon::startJobRemoveThread(ScheddStep*, int*)", "remove");
}

void KmDaemon::jobRemoveThread(void* step, void* sig) {
  StepWorkerThread::run(step, sig, "KmDaemon::jobRemoveThread",
                        [](ScheddStep* ss, int* s) REQUIRES(ss) { theKmDaemon->doJobRemoveCommand(ss, s); });
}

int KmDaemon::queueToStartd(CvMachine* machine, OutboundTransAction* t) {
  auto* sm = dynamic_cast<ScheddMachine*>(machine);
  if (!sm || !t) return 0;
  return sm->startdQueue()->enQueue(t);
}

int KmDaemon::jobCheckCommand(string& jobid, time_t q_date) {
  const char* fn = "int KmDaemon::jobCheckCommand(string&, time_t)";
  ScheddJob* sj = findJob(jobid);
  if (!sj) {
    dprintfx(D_ALWAYS, "JobCheckCmd: Cannot find ScheddJob for job %s.\n", jobid.c_str());
    return -1;
  }
  int rc = -1;
  if (!sj->_job) {
    dprintfx(D_ALWAYS, "JobCheckCmd: Cannot locate job with id=%s.\n", jobid.c_str());
  } else if (sj->_job->queueDate() == q_date) {
    dprintfx(D_FULLDEBUG, "JobCheckCmd: found job with id=%s submission time %s.\n", jobid.c_str(),
             NLS_Time_r(q_date).c_str());
    rc = 0;
  } else {
    dprintfx(D_ALWAYS, "JobCheckCmd: found wrong job with id=%s submission time %s.\n", jobid.c_str(),
             NLS_Time_r(sj->_job->queueDate()).c_str());
  }
  sj->rel_jobRef(fn);
  return rc;
}
