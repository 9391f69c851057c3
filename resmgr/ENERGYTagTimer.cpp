#include "ENERGYTagTimer.h"

#include "ResMgrEnergy.h"

ENERGYTagTimer::~ENERGYTagTimer() {
  // A run could still be using the energy component.
  update_interval(0);
  wait_till_inactive();
}

void ENERGYTagTimer::IntervalAction() {
  energy_->manage_stale_tag();
}
