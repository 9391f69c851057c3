/*
 * Sends one step-limit order and reads the answer on the same connection. A failure in either half
 * leaves status at 0, and reInit limits the number of tries.
 */
#include "StepLimitOrderOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

StepLimitOrderOutboundTransaction::StepLimitOrderOutboundTransaction(const string& step_id, int limit_type)
    : OutboundTransAction(StepLimitCmd, SockStream), sid_(step_id), type_(limit_type) {
  sender = CV_XactCM;
  receiver = CV_XactStartd;
}

void StepLimitOrderOutboundTransaction::do_command() {
  stream->routeFlag(routeFlag());
  // route also serves decoding, so it is given a copy and type_ stays as constructed.
  int type = type_;
  status = stream->route(sid_) && stream->route(type) && stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "STEP_LIMIT: Cannot send the step limit order for step %s to the startd.\n", sid_.c_str());
    return;
  }
  int ack = -1;
  status = receive_ack(ack);
  if (!status) {
    dprintfx(D_ALWAYS, "STEP_LIMIT: Cannot receive the answer to the step limit order for step %s.\n",
             sid_.c_str());
    return;
  }
  // Reached only after a good read, so -1 in answer_ keeps meaning that no answer came.
  answer_ = ack;
  dprintfx(D_TRANSACTION, "STEP_LIMIT: Startd answered %d to the %s limit order for step %s.\n", ack,
           type_ == 2 ? "Hard Wall Clock" : "Soft Wall Clock", sid_.c_str());
}

int StepLimitOrderOutboundTransaction::reInit(int) {
  // The count goes up before the test: calls one and two retry, the third gives up.
  if (++tries_ < kMaxTries) return RETRY;
  dprintfx(D_ALWAYS, "STEP_LIMIT: Step limit order for step %s not delivered after %d tries; given up.\n",
           sid_.c_str(), tries_);
  return DEQUEUE;
}
