/*
 * Reads an empty record and has the negotiator reset what it keeps for the sender, whose name is
 * taken from the connection because the record carries none.
 */
#include "ScheddResetInboundTransaction.h"

#include "NegotiatorDaemon.h"
#include "util/Debug.h"

int ScheddResetInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "SCHEDD_RESET");
}

void ScheddResetInboundTransaction::do_command() {
  stream->decode();
  status = stream->skiprecord();
  if (!status) return;
  string peer = NegotiatorDaemon::peerName(machine);
  dprintfx(D_TRANSACTION, "SCHEDD_RESET: Schedd on %s reset.\n", peer.c_str());
  if (NegotiatorDaemon::theNegotiator) NegotiatorDaemon::theNegotiator->scheddReset(peer);
}
