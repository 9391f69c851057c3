/*
 * Sends one terminate order and lets the negotiator know when the step's cancel mark has to be
 * taken back. An answer read in do_command goes to terminateAnswered; an order destroyed with
 * answer_ still 0 calls terminateGivenUp, so reInit only has to count the tries.
 */
#include "JobTerminateOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "NegotiatorDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

JobTerminateOutboundTransaction::JobTerminateOutboundTransaction(const string& step_id, const string& user,
                                                                 TerminateType_t type)
    : OutboundTransAction(JobTerminateCmd, SockStream), sid_(step_id), user_(user), type_(type) {
  sender = CV_XactCM;
  receiver = CV_XactSchedd;
}

// terminateGivenUp takes the negotiator's lock_, so this must not run while the caller holds it.
JobTerminateOutboundTransaction::~JobTerminateOutboundTransaction() {
  if (answer_ == 0 && NegotiatorDaemon::theNegotiator)
    NegotiatorDaemon::theNegotiator->terminateGivenUp(sid_);
}

void JobTerminateOutboundTransaction::do_command() {
  dprintfx(D_TRANSACTION, "TERMINATE_STEP: Sending terminate order for step %s (by %s) to schedd.\n",
           sid_.c_str(), user_.c_str());
  stream->routeFlag(routeFlag());
  int type = type_;
  // The chain stops at the first part that fails, so the record is ended only after all three
  // values went out.
  status = stream->route(sid_) && stream->route(user_) && stream->route(type) && stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "TERMINATE_STEP: Cannot send terminate order for step %s to schedd.\n", sid_.c_str());
    return;
  }
  int ack = 0;
  status = receive_ack(ack);
  if (!status) {
    dprintfx(D_ALWAYS, "TERMINATE_STEP: Cannot receive the answer to the terminate order for step %s.\n",
             sid_.c_str());
    return;
  }
  // 0 would read as "no answer".
  answer_ = ack == 0 ? -1 : ack;
  dprintfx(D_TRANSACTION, "TERMINATE_STEP: Schedd answered %d to the terminate order for step %s.\n", ack,
           sid_.c_str());
  if (NegotiatorDaemon::theNegotiator) NegotiatorDaemon::theNegotiator->terminateAnswered(sid_, answer_);
}

int JobTerminateOutboundTransaction::reInit(int) {
  // Failures one and two are tried again; the third reaches kMaxTries and drops the order.
  if (++tries_ < kMaxTries) return RETRY;
  dprintfx(D_ALWAYS, "TERMINATE_STEP: Terminate order for step %s not delivered after %d tries; given up.\n",
           sid_.c_str(), tries_);
  return DEQUEUE;
}
