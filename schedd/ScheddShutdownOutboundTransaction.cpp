/*
 * Sends one empty shutdown record and wakes the waiting shutdown code whether the send succeeds,
 * fails or never runs.
 */
#include "ScheddShutdownOutboundTransaction.h"

#include "fwork/AllCommands.h"

ScheddShutdownOutboundTransaction::ScheddShutdownOutboundTransaction(Semaphore* sync)
    : OutboundTransAction(ScheddShutdownCmd, SockStream), collector_sync(sync) {
  sender = CV_XactSchedd;
}

ScheddShutdownOutboundTransaction::~ScheddShutdownOutboundTransaction() {
  post_once();
}

void ScheddShutdownOutboundTransaction::post_once() {
  // exchange returns the old value, so of several callers only the first posts the semaphore.
  if (collector_sync && !posted.exchange(true)) collector_sync->v();
}

void ScheddShutdownOutboundTransaction::do_command() {
  status = stream->endofrecord(1);
  post_once();
}

int ScheddShutdownOutboundTransaction::reInit(int) {
  post_once();
  return DEQUEUE;
}
