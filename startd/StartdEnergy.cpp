/*
 * Keeps the process-wide energy state behind one shared mutex: getters share it, setters hold it
 * alone.
 */
#include "StartdEnergy.h"

#include <mutex>

StartdEnergy& StartdEnergy::instance() {
  // Never destroyed: transaction threads may still ask while the process
  // exits.
  static StartdEnergy* e = new StartdEnergy;
  return *e;
}

int StartdEnergy::isEnergyAware() const {
  std::shared_lock<std::shared_mutex> g(energylock);
  return is_energy_aware_;
}

bool StartdEnergy::refused() const {
  std::shared_lock<std::shared_mutex> g(energylock);
  return refused_;
}

void StartdEnergy::setRefused(bool refused) {
  std::unique_lock<std::shared_mutex> g(energylock);
  refused_ = refused;
}

void StartdEnergy::setEnergyAware(int state) {
  std::unique_lock<std::shared_mutex> g(energylock);
  is_energy_aware_ = state;
}

// A thread that sees the 1 stored here can go straight on to nodeCoefficients(); the set is
// already in place.
void StartdEnergy::setCoefficients(const Ref<CvCoEfficients>& coeff) {
  std::unique_lock<std::shared_mutex> g(energylock);
  node_coeff = coeff;
  is_energy_aware_ = 1;
}

// The handle is copied under the lock, so the caller needs no lock to use it.
Ref<CvCoEfficients> StartdEnergy::nodeCoefficients() const {
  std::shared_lock<std::shared_mutex> g(energylock);
  return node_coeff;
}
