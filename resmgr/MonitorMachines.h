// MonitorMachines is the resource manager's periodic pass over its machines
// (ResMgrDaemon::monitor_machines): once per machine update interval it
// takes down the daemons that have been silent for longer than one interval
// (with regions: the region managers, with the machines they reported).
// The period is set by the daemon whenever it reads its parameters; 0 stops
// the timer. The action runs on the timer's own thread without the thread
// control or the Configuration lock. The daemon owns the timer and stops it
// (update_interval(0), wait_till_inactive) before the daemon goes.
#pragma once

#include "thread/IntervalTimer.h"

class ResMgrDaemon;

class MonitorMachines : public IntervalTimer {
 public:
  explicit MonitorMachines(ResMgrDaemon* daemon) : daemon_(daemon) {}
  ~MonitorMachines() override;
  int lock_needed() override { return 0; }
  void IntervalAction() override;

 private:
  ResMgrDaemon* daemon_;
};
