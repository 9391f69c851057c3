#include "RegionUpdateTimer.h"

#include "RegMgrDaemon.h"

RegionUpdateTimer::~RegionUpdateTimer() {
  // A run still going uses the daemon; it ends before the timer goes.
  update_interval(0);
  wait_till_inactive();
}

void RegionUpdateTimer::IntervalAction() {
  daemon_->check_orphan();
  daemon_->updateRegionInfo();
}
