#include "SendJobStepInboundTransaction.h"

#include <cerrno>

#include "net/PeerIdentity.h"
#include "job/Job.h"
#include "job/JobStep.h"
#include "job/Step.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddJob.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "StepPeerCheck.h"
#include "sdo/CvStream.h"
#include "sdo/CvType.h"
#include "util/Debug.h"

namespace {
constexpr char kFn[] = "virtual void SendJobStepInboundTransaction::do_command()";
}  // namespace

int SendJobStepInboundTransaction::enableRoute(Element* e) {
  if (!e) return 0;
  if (e->sub_type() != CV_StepType) return 1;
  auto* s = dynamic_cast<Step*>(e);
  if (!s || s->id() != sid) return 0;
  dprintfx(D_TRANSACTION, "SEND_JOB_STEP: Sending step %s to Starter on %s.\n", sid.c_str(),
           StepPeerCheck::peerName(machine, peerIdentity()));
  return 1;
}

void SendJobStepInboundTransaction::do_command() {
  stream->decode();
  if (!stream->route(sid)) {
    dprintfx(D_ALWAYS, "SEND_JOB_STEP: Error receiving step id from Starter. errno = %d.\n", errno);
    status = 0;
    return;
  }
  // The starter's pid follows in the same record; it is not needed here.
  if (!stream->skiprecord()) {
    dprintfx(D_ALWAYS, "SEND_JOB_STEP: Error receiving step id from Starter. errno = %d.\n", errno);
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ SEND_JOB_STEP to startd stepid %s\n", sid.c_str());

  ScheddStep* ss = StepPeerCheck::findAdmitted(sid, kFn, machine, peerIdentity(), "SEND_JOB_STEP", "request");
  ScheddJob* sj = ss ? ss->schedd_job : nullptr;
  Job* job = (ss && ss->step) ? ss->step->job() : nullptr;
  if (!sj || !job) {
    dprintfx(D_ALWAYS, "SEND_JOB_STEP: Cannot find the data for step %s.\n", sid.c_str());
    if ((status = send_ack(0)) <= 0)
      dprintfx(D_ALWAYS, "SEND_JOB_STEP: Error sending ack to Starter for step %s.\n", sid.c_str());
    if (ss) ss->rel_stepRef(kFn);
    return;
  }
  if (send_ack(1) <= 0)
    dprintfx(D_ALWAYS, "SEND_JOB_STEP: Error sending ack to Starter for step %s.\n", sid.c_str());

  JobLockGuard jobHold(sj, TracedLock::READ, kFn);
  stream->encode();
  stream->routeFlag(kJobRouteFlag);
  TransAction* previous = set_current_route_transaction(this);
  Element* e = job;
  int routed = stream->route(e);
  set_current_route_transaction(previous);
  if (routed && !(status = stream->endofrecord(1)))
    dprintfx(D_ALWAYS, "SEND_JOB_STEP: Error sending job to Starter for step %s.\n", sid.c_str());
  // The job is out: the starter's answer is not waited for under its lock.
  jobHold.release();
  if (routed) {
    int ack = 0;
    stream->decode();
    if (!(status = stream->route(ack) && stream->skiprecord()))
      dprintfx(D_ALWAYS, "SEND_JOB_STEP: cannot receive ack from Starter for step %s.\n", sid.c_str());
  } else {
    dprintfx(D_ALWAYS, "SEND_JOB_STEP: Error sending job to Starter for step %s.\n", sid.c_str());
    status = 0;
  }
  ss->rel_stepRef(kFn);
}
