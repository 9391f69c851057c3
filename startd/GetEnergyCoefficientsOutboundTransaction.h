// GetEnergyCoefficientsOutboundTransaction (GetEnergyCoEfficientsCmd 249)
// asks a manager for the node's energy coefficients: an empty record under
// the route flag sender 4 (execution daemon), receiver 12 (resource
// manager, to_whom 1) or 11 (region manager, to_whom 2); the answer is one
// int: positive, followed by the coefficients object; 0 (the energy
// function is off); -1 (the data is not ready, ask later). Any other value
// or no int changes nothing.
//
// Effects on StartdEnergy: a positive answer whose coefficient set decodes
// whole makes the set the node's and the state 1 (a set that cannot be
// read, or whose vectors differ in length, is dropped and logged; the
// state stays undecided); 0 makes the state 0; -1 leaves it undecided.
// reInit: three retries, then dropped; a request that
// went out and got no answer at all (the manager does not serve it) is
// dropped at once and marks the energy state refused (StartdEnergy).
// Ownership: the queue owns the transaction.
#pragma once

#include "net/OutboundTransAction.h"

class GetEnergyCoefficientsOutboundTransaction : public OutboundTransAction {
 public:
  explicit GetEnergyCoefficientsOutboundTransaction(int to_whom);
  ~GetEnergyCoefficientsOutboundTransaction() override = default;

  void do_command() override;
  int reInit(int tries) override;

  int _retries = 3;
  int to_whom;

 private:
  bool refused_ = false;
};
