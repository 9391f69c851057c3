/*
 * Takes an obsolete request off the connection: the key is decoded and traced, and no daemon state
 * is touched.
 */
#include "ClearJobQueueKeyInboundTransaction.h"

#include "AdminCommandFilter.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

int ClearJobQueueKeyInboundTransaction::commandFilter() {
  return admin_command_filter(peerIdentity(), "ClearJobQueueKeyInboundTransaction");
}

void ClearJobQueueKeyInboundTransaction::do_command() {
  stream->decode();
  int key = 0;
  if (!stream->route(key)) {
    dprintfx(D_ALWAYS, "%s: Error receiving jobqueue_key.\n", __PRETTY_FUNCTION__);
    // Marks the transaction as failed, because the record was not read to its end.
    status = 0;
    return;
  }
  // Drops whatever follows the key, so that reading can resume at a record boundary.
  stream->skiprecord();
  dprintfx(D_COMMAND_TRACE, "@@@ ClearJobQueueKeyCmd key %d\n", key);
  dprintfx(static_cast<DebugFlags>(0x800000000ULL),
           "%s: ClearJobQueueKey is no longer necessary, but this inbound transaction was processed successfully.\n",
           __PRETTY_FUNCTION__);
}
