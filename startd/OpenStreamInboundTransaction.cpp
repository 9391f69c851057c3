/*
 * Skips one record from the peer and takes the result as the status; the peer's name serves only
 * the log.
 */
#include "OpenStreamInboundTransaction.h"

#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "util/Debug.h"

void OpenStreamInboundTransaction::do_command() {
  const PeerIdentity* p = peerIdentity();
  dprintfx(D_FULLDEBUG, "%s: stream opened by %s.\n", __PRETTY_FUNCTION__,
           machine ? machine->name() : (p ? p->address.c_str() : "an unknown peer"));
  stream->decode();
  status = stream->skiprecord();
}
