#include "MonitorMachines.h"

#include "RegMgrDaemon.h"

MonitorMachines::~MonitorMachines() {
  // A run still going uses the daemon; it ends before the timer goes.
  update_interval(0);
  wait_till_inactive();
}

void MonitorMachines::IntervalAction() {
  daemon_->check_orphan();
  daemon_->monitor_machines(interval / 1000);
}
