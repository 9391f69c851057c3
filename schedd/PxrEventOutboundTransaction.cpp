/*
 * Sends an interactive job's listener one record with the job id, the step id and the step itself,
 * then waits for an acknowledgement. The constructor copies the listener's host and port, so
 * reInit can report a failed try without touching the job. Each routing result goes into status,
 * and the first failure ends the try.
 */
#include "PxrEventOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddJob.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
const char kLabel[] = "PxrEventOutboundTransaction";
}

PxrEventOutboundTransaction::PxrEventOutboundTransaction(ScheddStep* step, KmDaemon& d)
    : OutboundStepTransAction(APIEventCmd, SockStream, step, REQUEUE, -1), daemon(d) {
  retry_count = 0;
  retry_max = 2;
  if (!ss) return;
  schedd_job = ss->schedd_job;
  if (schedd_job) schedd_job->get_jobRef(kLabel);
  Job* job = ss->step ? ss->step->job() : nullptr;
  if (job) {
    api_host = job->submitHost();
    api_port = job->apiPort();
  }
}

PxrEventOutboundTransaction::~PxrEventOutboundTransaction() {
  if (schedd_job) schedd_job->rel_jobRef(kLabel);
}

void PxrEventOutboundTransaction::do_command() {
  KmStep* step = ss ? ss->step : nullptr;
  Job* job = step ? step->job() : nullptr;
  if (!job) {
    // Nothing to tell: the try counts as done.
    status = 1;
    return;
  }
  const char* host = api_host.c_str();
  string jobid = job->id();
  status = stream->route(jobid);
  if (!status) {
    dprintfx(D_ALWAYS, "API_EVENT: Cannot send job id %s to API on %s.\n", jobid.c_str(), host);
    return;
  }
  string sid = step->id();
  status = stream->route(sid);
  if (!status) {
    dprintfx(D_ALWAYS, "API_EVENT: Cannot send step id %s to API on %s.\n", sid.c_str(), host);
    return;
  }
  stream->routeFlag(routeFlag());
  // The shared lock covers only the routing of the step, keeping its contents steady while they
  // are written, and is given back before the wait for the acknowledgement.
  StepLockGuard stepHold(ss, TracedLock::READ, "virtual void PxrEventOutboundTransaction::do_command()");
  Element* e = step;
  status = stream->route(e);
  stepHold.release();
  if (!status) {
    dprintfx(D_ALWAYS, "API_EVENT: Cannot send step %s to API on %s.\n", sid.c_str(), host);
    return;
  }
  status = stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "API_EVENT: Cannot send step %s to API on %s.\n", sid.c_str(), host);
    return;
  }
  dprintfx(D_TRANSACTION, "API_EVENT: Sent step %s to API on %s successfully.\n", sid.c_str(), host);
  int ack = -1;
  // Only a failed read fails the try; the value in ack is not looked at.
  status = receive_ack(ack);
}

int PxrEventOutboundTransaction::reInit(int) {
  if (withdrawn()) return DEQUEUE;
  const char* sid = stepId();
  // With retry_max 2, the first and second failures raise the count to 1 and 2 and retry; the
  // third makes it 3 and drops the notice.
  if (++retry_count <= retry_max) {
    dprintfx(D_ALWAYS, "API_EVENT: Step %s cannot notify API on %s port %d. Retrying notification.\n", sid,
             api_host.c_str(), api_port);
    return RETRY;
  }
  dprintfx(D_ALWAYS,
           "API_EVENT: Maximum retries exceeded for step %s on %s to port %d. Cancelling notification.\n",
           sid, api_host.c_str(), api_port);
  return DEQUEUE;
}
