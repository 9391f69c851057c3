/*
 * Decodes a job id and a submission time, decides from the job's stored owner whether the peer may
 * act, and hands an allowed request to the daemon's completeJobCommand. The result, or -1 for a
 * refusal, goes back as a single int.
 */
#include "CompleteJobInboundTransaction.h"

#include "net/PeerIdentity.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "AdminCommandFilter.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "ScheddJob.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"
#include "util/TimeText.h"

namespace {
constexpr char kFn[] = "virtual void CompleteJobInboundTransaction::do_command()";

// Whether peer may complete the job of that id. An unknown job is left to
// completeJobCommand, which answers it.
bool may_complete(const PeerIdentity* peer, KmDaemon* d, string& jobid) {
  ScheddJob* sj = d->findJob(jobid);
  if (!sj) return true;
  string owner;
  if (sj->_job && sj->_job->credential()) owner = sj->_job->credential()->userName();
  // Gives back the reference that came with findJob; the owner's name was copied first, because
  // the job may not be used after this.
  sj->rel_jobRef(kFn);
  return CompleteJobInboundTransaction::mayComplete(peer, owner);
}
}  // namespace

// Authentication is tested first, so the cluster_daemon mark counts for nothing without it. An
// empty owner matches nobody: a job without a credential is left to cluster daemons and
// administrators.
bool CompleteJobInboundTransaction::mayComplete(const PeerIdentity* peer, const string& owner) {
  if (!peer || !peer->authenticated) return false;
  if (peer->cluster_daemon || is_cluster_administrator(peer)) return true;
  return owner.length() > 0 && peer->user == owner;
}

void CompleteJobInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  string jobid;
  stream->decode();
  if (!stream->route(jobid)) {
    dprintfx(D_ALWAYS, "CompleteJobCmd: Error receiving job id from API.\n");
    KmDaemon::send_ack(*stream, -1);
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ COMPLETE_JOB order from API stepid %s\n", jobid.c_str());
  int submitted = 0;
  if (!stream->route(submitted)) {
    dprintfx(D_ALWAYS, "CompleteJobCmd: Error receiving job submission time from API.\n");
    KmDaemon::send_ack(*stream, -1);
    return;
  }
  stream->skiprecord();
  time_t q_date = static_cast<time_t>(submitted);
  dprintfx(D_ALWAYS, "CompleteJobCmd: Received job id %s submission time %s from API.\n", jobid.c_str(),
           NLS_Time_r(q_date).c_str());
  int rc = -1;
  // Must come before may_complete, which uses d without a test.
  if (!d) {
    rc = -1;
  } else if (!may_complete(peerIdentity(), d, jobid)) {
    const PeerIdentity* p = peerIdentity();
    dprintfx(D_ALWAYS, "CompleteJobCmd: %s may not complete job %s; the request is refused.\n",
             p && p->authenticated && p->user.length() > 0 ? p->user.c_str() : "an unauthenticated peer",
             jobid.c_str());
  } else {
    rc = d->completeJobCommand(jobid, q_date);
  }
  // A refusal is a regular answer and leaves status alone; only an ack that could not be sent
  // fails the transaction.
  if (KmDaemon::send_ack(*stream, rc) <= 0) status = 0;
}
