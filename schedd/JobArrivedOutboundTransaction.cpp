/*
 * Runs one try of the new-job notice: sendJob writes the job, then the acknowledgement is awaited,
 * and only after it has come may spool files be cleared. A failure at any of these steps returns
 * with a zero status and leaves the spool as it was.
 */
#include "JobArrivedOutboundTransaction.h"

#include "job/Job.h"
#include "job/Step.h"
#include "KmDaemon.h"
#include "util/Debug.h"

JobArrivedOutboundTransaction::JobArrivedOutboundTransaction(int command, ScheddJob* job)
    : JobArrivalNoticeOutboundTransaction(command, job, "JOB_NEW",
                                          "virtual int JobArrivedOutboundTransaction::reInit(int)") {}

void JobArrivedOutboundTransaction::do_command() {
  Job* j = job();
  if (!j) {
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE | D_TRANSACTION, "JOB_NEW: Job %s queued to CM.\n", jobId());
  if (!sendJob("JOB_NEW: Error sending job %s to CM.\n",
               "JOB_NEW: Error sending ending integer for job %s to CM.\n"))
    return;
  int ack = -1;
  // What decides success is that the int arrived; its value is not examined.
  status = receive_ack(ack);
  if (!status) {
    dprintfx(D_ALWAYS,
             "JOB_NEW: Cannot receive acknowledgement for job %s from central manager. Will retry.\n",
             jobId());
    return;
  }
  Job::cursor_t c = nullptr;
  Step* first = j->getFirstJobStep(c);
  // Only the first step's flag is looked at, and it stands for the whole job. Without a first step
  // nothing is cleared.
  if (first && first->getStepVars().flagIsSet(STEPVARS_FLAG_DISTRIBUTE)) {
    dprintfx(D_FULLDEBUG, "SA: Clean spool data for distributing SA job %s .\n", jobId());
    if (KmDaemon::theKmDaemon) KmDaemon::theKmDaemon->clearSpoolDirectory(j, 1);
  }
}
