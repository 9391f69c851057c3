// SendEnergyAwareInfoOutboundTransaction (SendEnergyAwareInfoTransaction 246)
// tells the central manager the cluster's energy-aware state: in one record
// the cluster's energy-coefficient status (CvCluster::route_energy_coeffs:
// the energy-aware flag, then the coefficients), then the end of the
// record; nothing is answered. It is sent only when a central manager is
// named (the configuration's or a notice's), the version the stream's peer
// answered the connection preamble with is CV_VERSION_ENERGY or later (an
// unknown one counts as older), and the central manager's machine record,
// when it has learnt a version, holds CV_VERSION_ENERGY or later too;
// otherwise it ends without writing. A failed try is retried while
// _retries, 3 at
// construction, stays above 0 after the decrement: at most three tries.
//
// The state sent is the one at construction: the transaction keeps a copy
// of the cluster's flag and coefficients (_cluster, its own), so that a
// reconfiguration meanwhile changes nothing under it. It lives in the
// central manager's queue, which owns it; it gives up the thread control
// while it runs.
#pragma once

#include "net/OutboundTransAction.h"

class CvCluster;

class SendEnergyAwareInfoOutboundTransaction : public OutboundTransAction {
 public:
  // REQUIRES: the Configuration lock held (shared at least).
  explicit SendEnergyAwareInfoOutboundTransaction(const CvCluster* cluster);
  ~SendEnergyAwareInfoOutboundTransaction() override;

  void set_thread_control() override;
  void do_command() override;
  int reInit(int tries) override;

  // Whether the record may go: a central manager is known, the stream's
  // peer version is above 229 (one not learnt, 0 or below, is not), and
  // the manager's last known version is above 229 when one was learnt.
  static bool versionAllows(bool cm_known, int cm_version, int peer_version);
  int retries() const { return _retries; }

 private:
  CvCluster* _cluster;
  int _retries = 3;
};
