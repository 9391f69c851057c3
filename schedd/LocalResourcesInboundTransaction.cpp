/*
 * Consumes the incoming record without looking at its content: the stream is switched to decoding,
 * skiprecord() moves past the record, and its result becomes the transaction's status.
 */
#include "LocalResourcesInboundTransaction.h"

#include "net/Machine.h"
#include "AdminCommandFilter.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

int LocalResourcesInboundTransaction::commandFilter() {
  return cluster_daemon_filter(peerIdentity(), "LocalResourcesInboundTransaction");
}

void LocalResourcesInboundTransaction::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ LocalResourcesTx\n");
  stream->decode();
  status = stream->skiprecord();
  dprintfx(D_ALWAYS, "%s: this Corva_schedd keeps no resources of remote clusters; the answer from %s is ignored.\n",
           __PRETTY_FUNCTION__, machine ? machine->name() : "?");
}
