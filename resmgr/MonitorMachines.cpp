#include "MonitorMachines.h"

#include "ResMgrDaemon.h"

MonitorMachines::~MonitorMachines() {
  // A run could still be using this object's part.
  update_interval(0);
  wait_till_inactive();
}

void MonitorMachines::IntervalAction() {
  daemon_->check_orphan();
  daemon_->monitor_machines(interval / 1000);
}
