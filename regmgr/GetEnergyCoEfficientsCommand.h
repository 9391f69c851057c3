// GetEnergyCoEfficientsCommand (GetEnergyCoEfficientsCmd 249): an execution
// daemon of the region asks for the node energy coefficients; whatever its
// request record holds is skipped unread. The answer, in one record, comes
// from the relay's copy (RegionEnergyRelay::writeAnswer): the XDR int 1 and
// the routed CvCoEfficients, 0 when the energy functions are disabled, or -1
// when the daemon should ask later; then the end of the record. The sender
// must be a daemon of a machine of the configuration by its authenticated
// identity (InboundColTransAction); anyone else is refused and gets no
// answer. Gives up the thread control.
#pragma once

#include "InboundColTransAction.h"

class GetEnergyCoEfficientsCommand : public InboundColTransAction {
 public:
  void set_thread_control() override;
  void do_command() override;
};
