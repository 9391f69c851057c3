// MonitorMachines is the region manager's silence check: each run checks
// whether the daemon has lost its parent (check_orphan) and then declares
// down the execution daemons silent for longer than its period
// (RegMgrDaemon::monitor_machines with the period in seconds). Its period
// is the machine update interval, set by the daemon's parameter read. Runs
// on the timer's own thread and takes no lock around the action; the
// daemon outlives it.
#pragma once

#include "thread/IntervalTimer.h"

class RegMgrDaemon;

class MonitorMachines : public IntervalTimer {
 public:
  explicit MonitorMachines(RegMgrDaemon* daemon) : daemon_(daemon) {}
  ~MonitorMachines() override;
  int lock_needed() override { return 0; }
  void IntervalAction() override;

 private:
  RegMgrDaemon* daemon_;
};
