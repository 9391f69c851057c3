/*
 * Sends a step's starter the name of its new scheduling host and waits for one int in return.
 * StartdStep queues it while the move request is being handled.
 */
#include "MoveSpoolJobsOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

MoveSpoolJobsOutboundTransaction::MoveSpoolJobsOutboundTransaction(const string& host)
    : OutboundTransAction(MoveSpoolJobsCmd, SockStream), schedd_host(host) {}

MoveSpoolJobsOutboundTransaction::~MoveSpoolJobsOutboundTransaction() = default;

void MoveSpoolJobsOutboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->encode();
  // The status is written only on failure; on success it keeps the value it had on entry.
  if (!stream->route(schedd_host) || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "%s: Cannot send schedd_host to Starter\n", fn);
    status = 0;
    return;
  }
  int ack = -1;
  stream->decode();
  if (!stream->route(ack) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "%s: Cannot receive ack from Starter.\n", fn);
    status = 0;
  }
}

// The try count is ignored, so the first failure already takes the transaction off the queue.
int MoveSpoolJobsOutboundTransaction::reInit(int) {
  dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Failed sending transaction to Starter.\n", __PRETTY_FUNCTION__);
  return DEQUEUE;
}
