/*
 * Takes a start order from decoding to launch. commandFilter checks the sender's identity before
 * anything is read; do_command decodes the job, checks the sender again against the job's own
 * scheduling daemon, admits the first step and sends the answer. Only an answer of 1 that was sent
 * leads on to the starter table and the start.
 */
#include "JobStartInboundTransaction.h"

#include <cerrno>

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "job/Job.h"
#include "sdo/Element.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "util/TimeText.h"

// A null job limits the check to the peer's identity, which is all commandFilter can ask before
// the job has been decoded.
bool startd_order_sender_ok(const PeerIdentity* peer, const Job* job, const char* what) {
  if (!peer || !peer->authenticated || !peer->cluster_daemon) {
    dprintfx(D_ALWAYS, "JOB_START: %s from %s refused: the sender is not a cluster daemon.\n", what,
             peer ? peer->address.c_str() : "an unknown peer");
    return false;
  }
  if (job && Machine::nameCompare(peer->host.c_str(), job->scheddHost().c_str()) != 0) {
    dprintfx(D_ALWAYS, "JOB_START: %s from %s refused: the job's scheduling daemon is %s.\n", what,
             peer->host.c_str(), job->scheddHost().c_str());
    return false;
  }
  return true;
}

int JobStartInboundTransaction::commandFilter() {
  if (Startd::theStartd && Startd::theStartd->shutting_down) return 1;
  return startd_order_sender_ok(peerIdentity(), nullptr, "Start order") ? 0 : 1;
}

void JobStartInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  const PeerIdentity* peer = peerIdentity();
  dprintfx(D_ALWAYS, "JOB_START: Received start order from %s.\n",
           machine ? machine->name() : (peer ? peer->host.c_str() : "?"));
  stream->decode();
  stream->routeFlag(make_route_flag(CV_XactSchedd, CV_XactStartd, JobStartCmd));
  Element* e = nullptr;
  status = Element::route_decode(*stream, e) && stream->skiprecord();
  job = status ? dynamic_cast<Job*>(e) : nullptr;
  if (!job) {
    dprintfx(D_ALWAYS, "JOB_START: Cannot receive the job of a start order.\n");
    // An element can exist even here, when it is not a Job or when skipping the rest of the record
    // failed.
    if (e) release_element(e);
    status = 0;
    return;
  }
  // Our own reference is taken before the decoder's is released; the other way round, the job
  // could be freed between the two lines.
  Ref<Job> held(job, fn);
  release_element(e);
  Job::cursor_t c = nullptr;
  step = dynamic_cast<StartdStep*>(job->getFirstJobStep(c));
  int answer;
  if (!step) {
    dprintfx(D_ALWAYS, "JOB_START: The Job received has no steps.\n");
    answer = 0;
  } else if (!startd_order_sender_ok(peer, job, "Start order")) {
    answer = -1;
  } else if (!startd_step_id_is_safe(step->id())) {
    dprintfx(D_ALWAYS, "JOB_START: Step id \"%s\" cannot name a file here; start order refused.\n",
             step->id().c_str());
    answer = -1;
  } else {
    dprintfx(D_TRANSACTION, "JOB_START: Step %s (dispatched at %s) received from schedd.\n",
             step->id().c_str(), step->dispatchTime() ? time_text(step->dispatchTime()).c_str() : "UNKNOWN");
    if (step->jobKey() != -1)
      dprintfx(D_TRANSACTION, "JOB_START: Step %s, is assigned job key %d.\n", step->id().c_str(), step->jobKey());
    answer = step->initialize() == 1 ? 0 : step->accept_start_job_request();
  }
  status = send_ack(answer);
  if (!status) {
    // Files are removed only for a newly admitted step. With answer 2 or -1 they may belong to the
    // step already known here under the same id.
    if (answer == 1) step->delete_files();
    dprintfx(D_ALWAYS, "JOB_START: Step %s Can't send ack. errno = %d. Step will not be started.\n",
             step ? step->id().c_str() : "?", errno);
  } else if (answer == 1) {
    Startd* d = Startd::theStartd;
    if (d->Starters.addEntry(step) == 1) d->Starters.start_job_request(step);
  }
  // The step was reached through the job, so its pointer is cleared before the job's reference
  // goes.
  step = nullptr;
  held.reset();
  job = nullptr;
}
