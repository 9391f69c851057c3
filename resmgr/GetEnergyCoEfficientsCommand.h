// GetEnergyCoEfficientsCommand (GetEnergyCoEfficientsCmd 249): an execution
// daemon or region manager asks for the cluster's energy coefficients; the
// request carries nothing after its number. Coefficients live in the
// configuration database, which this resource manager does not use: the
// answer is always the XDR int 0 (energy function disabled) and the end of
// the record. The sender must be a daemon of a machine of the cluster
// (InboundColTransAction). Gives up the thread control.
#pragma once

#include "InboundColTransAction.h"

class GetEnergyCoEfficientsCommand : public InboundColTransAction {
 public:
  void set_thread_control() override;
  void do_command() override;
};
