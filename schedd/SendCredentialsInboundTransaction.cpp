#include "SendCredentialsInboundTransaction.h"

#include <cerrno>

#include "job/Credential.h"
#include "job/Job.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddJob.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "StepPeerCheck.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
constexpr char kFn[] = "virtual void SendCredentialsInboundTransaction::do_command()";
}  // namespace

void SendCredentialsInboundTransaction::do_command() {
  const char* peer = StepPeerCheck::peerName(machine, peerIdentity());
  stream->decode();
  if (!stream->route(sid) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "SEND_CREDENTIALS: Cannot receive step id from %s. errno = %d.\n", peer, errno);
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ SendCredentials stepid %s\n", sid.c_str());
  ScheddStep* ss =
      StepPeerCheck::findAdmitted(sid, kFn, machine, peerIdentity(), "SEND_CREDENTIALS", "request");
  ScheddJob* sj = ss ? ss->schedd_job : nullptr;
  Job* job = (ss && ss->step) ? ss->step->job() : nullptr;
  if (!sj || !job) {
    dprintfx(D_ALWAYS, "SEND_CREDENTIALS: Unable to find step %s requested by %s.\n", sid.c_str(), peer);
    if (ss) ss->rel_stepRef(kFn);
    // Nothing is sent: the connection ends and the starter's read fails.
    status = 0;
    return;
  }
  // The credential is read and routed under the job's lock, so that a change
  // of the job's credential cannot free it meanwhile.
  JobLockGuard jobHold(sj, TracedLock::READ, kFn);
  Credential* cred = job->credential();
  int sent = 0;
  if (cred) {
    stream->encode();
    stream->routeFlag(kCredentialRouteFlag);
    Element* e = cred;
    sent = stream->route(e) && stream->endofrecord(1);
  }
  jobHold.release();
  if (!sent) {
    dprintfx(D_ALWAYS, "SEND_CREDENTIALS: Unable to send credentials to %s for job %s.\n", peer, sid.c_str());
    status = 0;
  }
  ss->rel_stepRef(kFn);
}
