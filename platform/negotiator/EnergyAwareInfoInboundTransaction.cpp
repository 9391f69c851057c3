#include "EnergyAwareInfoInboundTransaction.h"

#include "NegotiatorDaemon.h"
#include "util/Debug.h"

int EnergyAwareInfoInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "ENERGY_AWARE");
}

void EnergyAwareInfoInboundTransaction::do_command() {
  stream->decode();
  status = stream->skiprecord();
  string peer = NegotiatorDaemon::peerName(machine);
  if (!status) {
    dprintfx(D_ALWAYS, "ENERGY_AWARE: Cannot receive energy aware info from %s.\n", peer.c_str());
    return;
  }
  dprintfx(D_TRANSACTION, "ENERGY_AWARE: Energy aware info from %s not used: no energy-aware scheduling.\n",
           peer.c_str());
}
