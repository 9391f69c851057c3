/*
 * Sends a job to the central manager and decides what follows a failed try. The reference taken in
 * the constructor keeps the ScheddJob alive until the destructor, so each try can read the job
 * again. sendJob leaves its result in status, and reInit counts the failed tries until the notice
 * gives up.
 */
#include "JobArrivalNoticeOutboundTransaction.h"

#include "KmDaemon.h"
#include "KmJob.h"
#include "RecordLockGuards.h"
#include "ScheddJob.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

JobArrivalNoticeOutboundTransaction::JobArrivalNoticeOutboundTransaction(int command, ScheddJob* job,
                                                                         const char* tag,
                                                                         const char* reinit_name)
    : OutboundTransAction(command, SockStream), schedd_job(job), tag_(tag), reinit_name_(reinit_name) {
  sender = CV_XactSchedd;
  receiver = CV_XactCM;
  if (schedd_job) schedd_job->get_jobRef("JobArrivalNoticeOutboundTransaction");
}

JobArrivalNoticeOutboundTransaction::~JobArrivalNoticeOutboundTransaction() {
  if (schedd_job) schedd_job->rel_jobRef("JobArrivalNoticeOutboundTransaction");
}

Job* JobArrivalNoticeOutboundTransaction::job() const {
  return schedd_job ? schedd_job->_job : nullptr;
}

const char* JobArrivalNoticeOutboundTransaction::jobId() const {
  Job* j = job();
  return j ? j->id().c_str() : "";
}

int JobArrivalNoticeOutboundTransaction::sendJob(const char* route_failed, const char* ending_failed) {
  Job* j = job();
  // A notice without a job fails before anything is written to the stream.
  if (!j) {
    status = 0;
    return status;
  }
  stream->routeFlag(routeFlag());
  Element* e = j;
  // The read lock keeps the job from changing halfway through the routing. It is released before
  // the ending integer, which takes nothing from the job.
  JobLockGuard jobHold(schedd_job, TracedLock::READ, tag_);
  status = stream->route(e);
  jobHold.release();
  if (!status) {
    dprintfx(D_ALWAYS, route_failed, jobId());
    return status;
  }
  status = KmDaemon::sendEndingInteger(*stream);
  if (!status) dprintfx(D_ALWAYS, ending_failed, jobId());
  return status;
}

int JobArrivalNoticeOutboundTransaction::reInit(int) {
  // With retry_max at 5, the first five failures raise the count to 1 through 5 and answer RETRY.
  // The sixth makes it 6, so the reset is queued and the notice leaves the queue.
  if (++retry_count <= retry_max) return RETRY;
  dprintfx(D_ALWAYS, "%s(%s): Job %s tried to send to central manager %d times. Giving up.\n", tag_,
           reinit_name_, jobId(), retry_count);
  dprintfx(D_ALWAYS, "%s(%s): Queuing ResetCMOutboundTransaction to central manager.\n", tag_, reinit_name_);
  if (KmDaemon::theKmDaemon) KmDaemon::theKmDaemon->resetCM();
  return DEQUEUE;
}
