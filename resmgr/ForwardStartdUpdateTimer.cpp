#include "ForwardStartdUpdateTimer.h"

#include "ResMgrDaemon.h"
#include "util/Debug.h"

ForwardStartdUpdateTimer::~ForwardStartdUpdateTimer() {
  // A run could still be using this object's part.
  update_interval(0);
  wait_till_inactive();
}

void ForwardStartdUpdateTimer::IntervalAction() {
  daemon_->check_orphan();
  if (daemon_->_need_update && daemon_->_can_update) {
    daemon_->_need_update = 0;
    dprintfx(D_FULLDEBUG, "need_update flag is set to %d.\n", 0);
    daemon_->forwardStartdUpdateInfo();
  } else if (daemon_->_can_update != 1) {
    daemon_->_can_update = 1;
    dprintfx(D_FULLDEBUG, "can_update flag is set to %d.\n", 1);
  }
}
