// EnergyAwareInfoInboundTransaction takes the resource manager's
// SendEnergyAwareInfoTransaction 246 on the collector port: the cluster's
// energy-coefficient status (CvCluster::route_energy_coeffs: the
// energy-aware flag and the coefficients), end of record; nothing is
// answered. The central manager does no energy-aware scheduling: what it
// reads is logged (the flag and the number of rows) and dropped. A record
// that cannot be read whole is refused, logged, and ends the connection.
// Only a cluster daemon may send it (commandFilter); a refusal is logged
// and ends the connection.
#pragma once

#include "fwork/InboundTransAction.h"

class EnergyAwareInfoInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
