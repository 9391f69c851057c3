#include "schedd/JobArrivedOutboundTransaction.h"

#include "schedd/KmDaemon.h"
#include "schedd/KmJob.h"
#include "schedd/ScheddJob.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

JobArrivedOutboundTransaction::JobArrivedOutboundTransaction(int command, ScheddJob* job)
    : OutboundTransAction(command, SockStream), schedd_job(job) {
  sender = CV_XactSchedd;
  receiver = CV_XactCM;
  if (schedd_job) schedd_job->get_jobRef("JobArrivedOutboundTransaction");
}

JobArrivedOutboundTransaction::~JobArrivedOutboundTransaction() {
  if (schedd_job) schedd_job->rel_jobRef("JobArrivedOutboundTransaction");
}

void JobArrivedOutboundTransaction::do_command() {
  Job* job = schedd_job ? schedd_job->_job : nullptr;
  if (!job) {
    status = 0;
    return;
  }
  const char* id = job->id().c_str();
  dprintfx(D_TRANSACTION | D_FULLDEBUG, "JOB_NEW: Job %s queued to CM.\n", id);
  stream->routeFlag(routeFlag());
  Element* e = job;
  schedd_job->ShareLock("virtual void JobArrivedOutboundTransaction::do_command()");
  status = stream->route(e);
  schedd_job->UnLock("virtual void JobArrivedOutboundTransaction::do_command()");
  if (!status) {
    dprintfx(D_ALWAYS, "JOB_NEW: Error sending job %s to CM.\n", id);
    return;
  }
  status = KmDaemon::sendEndingInteger(*stream);
  if (!status) {
    dprintfx(D_ALWAYS, "JOB_NEW: Error sending ending integer for job %s to CM.\n", id);
    return;
  }
  int ack = -1;
  status = receive_ack(ack);
  if (!status)
    dprintfx(D_ALWAYS, "JOB_NEW: Cannot receive acknowledgement for job %s from central manager. Will retry.\n",
             id);
}

int JobArrivedOutboundTransaction::reInit(int) {
  if (++retry_count <= retry_max) return RETRY;
  Job* job = schedd_job ? schedd_job->_job : nullptr;
  const char* id = job ? job->id().c_str() : "";
  dprintfx(D_ALWAYS, "JOB_NEW(%s): Job %s tried to send to central manager %d times. Giving up.\n",
           __PRETTY_FUNCTION__, id, retry_count);
  dprintfx(D_ALWAYS, "JOB_NEW(%s): Queuing ResetCMOutboundTransaction to central manager.\n", __PRETTY_FUNCTION__);
  if (KmDaemon::theKmDaemon) KmDaemon::theKmDaemon->resetCM();
  return DEQUEUE;
}
