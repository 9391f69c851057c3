#include "ForwardStartdUpdateTimer.h"

#include "RegMgrDaemon.h"

ForwardStartdUpdateTimer::~ForwardStartdUpdateTimer() {
  // A run still going uses the daemon; it ends before the timer goes.
  update_interval(0);
  wait_till_inactive();
}

void ForwardStartdUpdateTimer::IntervalAction() {
  daemon_->check_orphan();
  daemon_->forwardTick();
}
