/*
 * Turns the master's two-int report into a note on the negotiator's book: the record must be read
 * to its end before the peer's name is looked up and acted on.
 */
#include "DaemonsRunsHereInboundTransaction.h"

#include "NegotiatorDaemon.h"
#include "util/Debug.h"

int DaemonsRunsHereInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "DAEMONS_RUNS_HERE");
}

void DaemonsRunsHereInboundTransaction::do_command() {
  stream->decode();
  int startd_runs = 0;
  int schedd_runs = 0;
  status = stream->route(startd_runs) && stream->route(schedd_runs) && stream->skiprecord();
  if (!status) return;
  string peer = NegotiatorDaemon::peerName(machine);
  dprintfx(D_TRANSACTION, "DAEMONS_RUNS_HERE: %s: startd %d, schedd %d.\n", peer.c_str(), startd_runs,
           schedd_runs);
  // Only startd 0 changes anything: 0,1 marks the peer down, 1,0 is just logged.
  if (!startd_runs && NegotiatorDaemon::theNegotiator)
    NegotiatorDaemon::theNegotiator->startdMachineKnownDown(peer);
}
