/*
 * Sends the shutdown notice as an empty record and wakes the waiting shutdown sequence once,
 * whichever of sending, failure or destruction comes first.
 */
#include "StartdShutdownOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "thread/Semaphore.h"
#include "util/Debug.h"

StartdShutdownOutboundTransaction::StartdShutdownOutboundTransaction(Semaphore& sync)
    : OutboundTransAction(StartdShutdownCmd, SockStream), collector_sync(sync) {}

StartdShutdownOutboundTransaction::~StartdShutdownOutboundTransaction() {
  // Dropped unsent (a purged queue): the shutdown must not wait for ever.
  release();
}

void StartdShutdownOutboundTransaction::release() {
  // Without this flag the destructor would post the semaphore a second time after a notice that
  // was sent.
  if (released_) return;
  released_ = true;
  dprintfx(D_LOCKING, "StartdShutdownOutboundTransaction: releasing shutdown_sync.\n");
  collector_sync.v();
}

void StartdShutdownOutboundTransaction::do_command() {
  stream->encode();
  status = stream->endofrecord(1);
  if (status) release();
}

int StartdShutdownOutboundTransaction::reInit(int) {
  release();
  return DEQUEUE;
}
