// GetEnergyCoEfficientsCommand (GetEnergyCoEfficientsCmd 249): an execution
// daemon or region manager asks for the cluster's energy coefficients; the
// request carries nothing after its number. The answer, in one record: the
// XDR int 0 when the cluster is not energy-aware; else 1 followed, when the
// cluster has coefficients, by the set (a CvCoEfficients element), then the
// end of the record. The sender must be a daemon of a machine of the
// cluster (InboundColTransAction). Gives up the thread control; reads the
// cluster under the Configuration lock the transaction holds shared.
#pragma once

#include "InboundColTransAction.h"

class CvCoEfficients;
class CvCluster;

class GetEnergyCoEfficientsCommand : public InboundColTransAction {
 public:
  void set_thread_control() override;
  void do_command() override;

  // The cluster's coefficient set as the answer carries it (the caller
  // owns it; count 0).
  static CvCoEfficients* coefficientsOf(const CvCluster& cluster);
};
