/*
 * Reads a host name and a protocol version off the connection and stores the version on the
 * machine of that name, if one is found.
 */
#include "ProtocolResetInboundTransaction.h"

#include "net/Machine.h"
#include "NegotiatorDaemon.h"
#include "util/Debug.h"

int ProtocolResetInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "PROTOCOL_RESET");
}

void ProtocolResetInboundTransaction::do_command() {
  stream->decode();
  string host;
  int version = 0;
  status = stream->route(host) && stream->route(version) && stream->skiprecord();
  string peer = NegotiatorDaemon::peerName(machine);
  if (!status) {
    dprintfx(D_ALWAYS, "PROTOCOL_RESET: Cannot receive protocol reset from %s.\n", peer.c_str());
    return;
  }
  // An empty host or a version of 0 or less skips the lookup and is logged as ignored, just like
  // an unknown machine; status stays good either way.
  Machine* m = host.empty() || version <= 0 ? nullptr : Machine::find_machine(host.c_str(), 1);
  dprintfx(D_TRANSACTION, "PROTOCOL_RESET: Protocol version %d for %s from %s %s.\n", version, host.c_str(),
           peer.c_str(), m ? "applied" : "ignored (unknown machine or version)");
  if (m) {
    m->setVersion(version);
    // Gives back the reference that came with the lookup, so m must not be used after it.
    m->rel_ref(__PRETTY_FUNCTION__);
  }
}
