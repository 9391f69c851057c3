/*
 * Handles both job notices in one path: the job and the ending element are read first, the job is
 * handed to the negotiator, and only then does the command number choose the form of the answer.
 * The decoded job is released here on every path, after jobArrived has returned.
 */
#include "JobNewInboundTransaction.h"

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "job/Job.h"
#include "NegotiatorDaemon.h"
#include "sdo/Context.h"
#include "util/Debug.h"

int JobNewInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "JOB_NEW");
}

void JobNewInboundTransaction::do_command() {
  // Taken before the route flag is rebuilt below; it also picks the answer's form at the end.
  int command = route_flag_number(stream->routeFlag());
  stream->decode();
  stream->routeFlag(make_route_flag(CV_XactSchedd, CV_XactCM, command));
  Element* e = nullptr;
  status = stream->route(e);
  if (!status || !e) {
    dprintfx(D_ALWAYS, "JOB_NEW: Cannot receive job from schedd on %s.\n",
             NegotiatorDaemon::peerName(machine).c_str());
    if (e) release_element(e);
    // Routing can succeed and still yield no object, so status is cleared here for that case too.
    status = 0;
    return;
  }
  Element* ending = nullptr;
  status = stream->route(ending) && stream->skiprecord();
  if (ending) release_element(ending);
  if (!status) {
    dprintfx(D_ALWAYS, "JOB_NEW: Cannot receive ending integer from schedd on %s.\n",
             NegotiatorDaemon::peerName(machine).c_str());
    release_element(e);
    return;
  }
  // Stays -1 for an object that is not a Job, which is still answered.
  int ack = -1;
  if (auto* job = dynamic_cast<Job*>(e)) {
    dprintfx(D_TRANSACTION, "JOB_NEW: Job %s received from schedd on %s.\n", job->id().c_str(),
             NegotiatorDaemon::peerName(machine).c_str());
    ack = 1;
    if (NegotiatorDaemon::theNegotiator)
      NegotiatorDaemon::theNegotiator->jobArrived(job, NegotiatorDaemon::peerName(machine));
  } else {
    dprintfx(D_ALWAYS, "JOB_NEW: Schedd on %s sent a %s instead of a job.\n",
             NegotiatorDaemon::peerName(machine).c_str(), e->type_name());
  }
  release_element(e);
  stream->encode();
  // The binding number goes first and both ints share one record, so send_ack is not used here: a
  // good job is answered 0, 1.
  if (command == RecurringJobArrivedCmd) {
    int binding = 0;
    status = stream->route(binding) && stream->route(ack) && stream->endofrecord(1);
    return;
  }
  status = send_ack(ack);
}
