/*
 * Sends one placed step to its scheduling daemon and tells the negotiator how that ended.
 * do_command calls startAnswered once an answer was read; otherwise answer_ stays 0 over the tries
 * that reInit grants, and the destructor hands the step back. The step id and the dispatch time go
 * with both calls.
 */
#include "JobStartOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "job/Step.h"
#include "NegotiatorDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

JobStartOutboundTransaction::JobStartOutboundTransaction(Step* step, time_t dispatch)
    : OutboundTransAction(JobStartCmd, SockStream), step_(step), dispatch_(dispatch) {
  sender = CV_XactCM;
  receiver = CV_XactSchedd;
  if (step_) {
    step_->get_ref("JobStartOutboundTransaction");
    sid_ = step_->id();
  }
}

// startGivenBack takes the negotiator's lock_, so the last reference to an order must not be
// dropped while that lock is held.
JobStartOutboundTransaction::~JobStartOutboundTransaction() {
  if (answer_ == 0 && NegotiatorDaemon::theNegotiator)
    NegotiatorDaemon::theNegotiator->startGivenBack(sid_, dispatch_);
  if (step_) step_->rel_ref("JobStartOutboundTransaction");
}

void JobStartOutboundTransaction::do_command() {
  if (!step_) {
    status = 0;
    return;
  }
  dprintfx(D_TRANSACTION, "JOB_START: Sending start order for step %s to schedd.\n", sid_.c_str());
  stream->routeFlag(routeFlag());
  status = stream->route(sid_);
  Element* e = step_;
  // Each part is routed only if the one before it went out, so the first failure stays in status.
  if (status) status = stream->route(e);
  if (status) status = stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "JOB_START: Cannot send start order for step %s to schedd.\n", sid_.c_str());
    return;
  }
  int ack = 0;
  status = receive_ack(ack);
  if (!status) {
    dprintfx(D_ALWAYS, "JOB_START: Cannot receive the answer to the start order for step %s.\n",
             sid_.c_str());
    return;
  }
  // 0 would read as "no answer"; the scheduling daemon never sends it.
  answer_ = ack == 0 ? -1 : ack;
  dprintfx(D_TRANSACTION, "JOB_START: Schedd answered %d to the start order for step %s.\n", ack,
           sid_.c_str());
  if (NegotiatorDaemon::theNegotiator)
    NegotiatorDaemon::theNegotiator->startAnswered(sid_, dispatch_, answer_);
}

int JobStartOutboundTransaction::reInit(int) {
  // With kMaxTries 3, the first and second failure return RETRY and the third returns DEQUEUE.
  if (++tries_ < kMaxTries) return RETRY;
  dprintfx(D_ALWAYS,
           "JOB_START: Start order for step %s not delivered after %d tries; the step is idle again.\n",
           sid_.c_str(), tries_);
  return DEQUEUE;
}
