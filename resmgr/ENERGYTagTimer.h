// ENERGYTagTimer is the resource manager's stale energy-tag timer: each run
// removes the energy policy tags that have not been used for the cluster's
// stale age (ResMgrEnergy::manage_stale_tag). ResMgrEnergy owns it and sets
// its period whenever the daemon reads its parameters: one hour, ten
// seconds with ENERGYTEST set, 0 (stopped) when the stale age is below one
// day. The action runs on the timer's own thread without the thread control
// or the Configuration lock: it opens its database connections with the
// copy of the login that the energy component keeps (ResMgrEnergy::keptLogin).
// Destroying the timer stops it and waits until a run under way has
// finished.
#pragma once

#include "thread/IntervalTimer.h"

class ResMgrEnergy;

class ENERGYTagTimer : public IntervalTimer {
 public:
  explicit ENERGYTagTimer(ResMgrEnergy* energy) : energy_(energy) {}
  ~ENERGYTagTimer() override;
  int lock_needed() override { return 0; }
  void IntervalAction() override;
  int period() const { return interval.load(); }

 private:
  ResMgrEnergy* energy_;
};
