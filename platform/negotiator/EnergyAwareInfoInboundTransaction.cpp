/*
 * Decodes the record into a CvCluster made for this call alone, then reports from that object. The
 * peer's name is looked up before the status test because both log lines need it.
 */
#include "EnergyAwareInfoInboundTransaction.h"

#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "NegotiatorDaemon.h"
#include "util/Debug.h"
#include "util/Ref.h"

int EnergyAwareInfoInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "ENERGY_AWARE");
}

void EnergyAwareInfoInboundTransaction::do_command() {
  stream->decode();
  auto state = Ref<CvCluster>(new CvCluster, __PRETTY_FUNCTION__);
  // The end of the record is looked for only after the coefficients were read; failing either
  // leaves status 0 and logs no figures.
  status = state->route_energy_coeffs(*stream) && stream->skiprecord();
  string peer = NegotiatorDaemon::peerName(machine);
  if (!status) {
    dprintfx(D_ALWAYS, "ENERGY_AWARE: Cannot receive energy aware info from %s.\n", peer.c_str());
    return;
  }
  dprintfx(D_ALWAYS,
           "ENERGY_AWARE: Energy aware info from %s: the cluster is %senergy aware, with %d energy "
           "coefficient rows.\n",
           peer.c_str(), state->get_energy_aware_enabled() ? "" : "not ",
           static_cast<int>(state->get_energy_coeffs().size()));
}
