// StartdEnergy is the execution daemon's energy state: isEnergyAware, -1
// while undecided (the managers have not said whether the energy function
// is on), 0 off, 1 on. The managers' answers to the energy request
// (GetEnergyCoefficientsOutboundTransaction) set it; requests are made only
// while it is undecided.
//
// nodeCoefficients(): the coefficient set of the answer that switched the
// energy function on (node_coeff), null before; the handle shares the set,
// which is not changed once it is the node's.
//
// refused(): a manager ended a request without answering it (it does not
// serve the request, or went away meanwhile). The evaluation passes then
// ask no more; a manager notice still asks the new manager.
//
// One process-wide instance (instance()); energylock guards the state,
// exclusive for every write. Thread-safe.
#pragma once

#include <shared_mutex>

#include "job/CvCoEfficients.h"
#include "util/Ref.h"

class StartdEnergy {
 public:
  static constexpr int kUndecided = -1;

  static StartdEnergy& instance();

  int isEnergyAware() const;
  bool undecided() const { return isEnergyAware() == kUndecided; }
  void setEnergyAware(int state);
  // Makes coeff the node's set and the state 1, in one step under the lock.
  void setCoefficients(const Ref<CvCoEfficients>& coeff);
  Ref<CvCoEfficients> nodeCoefficients() const;
  bool refused() const;
  void setRefused(bool refused);

 private:
  mutable std::shared_mutex energylock;
  int is_energy_aware_ = kUndecided;
  bool refused_ = false;
  Ref<CvCoEfficients> node_coeff;
};
