/*
 * Asks one scheduling daemon for its jobs and hands each to the negotiator as it arrives, so a
 * failed try may already have delivered part of the list. The reply has no length in front: the
 * loop runs until an object that is not a Job turns up, which must then convert to an integer.
 */
#include "SendAllJobsOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "job/Job.h"
#include "NegotiatorDaemon.h"
#include "sdo/AttributedSet.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/Debug.h"

SendAllJobsOutboundTransaction::SendAllJobsOutboundTransaction(const string& schedd)
    : OutboundTransAction(SendAllJobsCmd, SockStream), schedd_(schedd) {
  sender = CV_XactCM;
  receiver = CV_XactSchedd;
}

void SendAllJobsOutboundTransaction::do_command() {
  stream->routeFlag(routeFlag());
  status = stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "SEND_ALL_JOBS: Cannot ask the schedd on %s for its jobs.\n", schedd_.c_str());
    return;
  }
  stream->decode();
  // The daemon routes each job under its own flag word.
  stream->routeFlag(make_route_flag(CV_XactSchedd, CV_XactCM, SendAllJobsCmd));
  int jobs = 0;
  for (;;) {
    Element* e = nullptr;
    status = stream->route(e);
    if (!status || !e) {
      dprintfx(D_ALWAYS, "SEND_ALL_JOBS: Cannot receive the jobs of the schedd on %s.\n", schedd_.c_str());
      if (e) release_element(e);
      // Needed for the case where route succeeded but gave a null object: status would otherwise
      // report a good try.
      status = 0;
      return;
    }
    if (auto* job = dynamic_cast<Job*>(e)) {
      ++jobs;
      if (NegotiatorDaemon::theNegotiator) NegotiatorDaemon::theNegotiator->jobArrived(job, schedd_);
      release_element(e);
      continue;
    }
    // The count ends the list.
    int count = -1;
    bool number = e->to_int(count) != 0;
    // The object goes on both paths, so the number test is saved first.
    release_element(e);
    if (!number) {
      dprintfx(D_ALWAYS, "SEND_ALL_JOBS: The schedd on %s sent an object that is not a job.\n", schedd_.c_str());
      status = 0;
      return;
    }
    break;
  }
  status = stream->skiprecord();
  dprintfx(D_TRANSACTION, "SEND_ALL_JOBS: %d job(s) received from the schedd on %s.\n", jobs, schedd_.c_str());
}

int SendAllJobsOutboundTransaction::reInit(int) {
  // With kMaxTries at 3, the first two calls raise tries_ to 1 and 2 and ask for a retry; the
  // third reaches 3 and gives up. The argument is not used.
  if (++tries_ < kMaxTries) return RETRY;
  dprintfx(D_ALWAYS, "SEND_ALL_JOBS: The jobs of the schedd on %s could not be read after %d tries.\n",
           schedd_.c_str(), tries_);
  return DEQUEUE;
}
