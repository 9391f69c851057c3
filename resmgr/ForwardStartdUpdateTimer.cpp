/*
 * Turns the daemon's two flags and a due time into at most one forwarding per run, after an orphan
 * check.
 */
#include "ForwardStartdUpdateTimer.h"

#include <chrono>

#include "ResMgrDaemon.h"
#include "util/Debug.h"

ForwardStartdUpdateTimer::~ForwardStartdUpdateTimer() {
  // A run could still be using this object's part.
  update_interval(0);
  wait_till_inactive();
}

long long ForwardStartdUpdateTimer::nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ForwardStartdUpdateTimer::IntervalAction() {
  runAt(nowMs());
}

void ForwardStartdUpdateTimer::runAt(long long now_ms) {
  daemon_->check_orphan();
  // With a forwarding due since 10000 and reports clearing _can_update before each run, the run at
  // 12900 waits and the one at 13000 forwards.
  bool overdue = now_ms - daemon_->_update_due_ms >= kLongestDelayMs;
  if (daemon_->_need_update && (daemon_->_can_update || overdue)) {
    // Cleared before the forwarding, so that a report arriving meanwhile sets it again and gets a
    // later run.
    daemon_->_need_update = 0;
    dprintfx(D_FULLDEBUG, "need_update flag is set to %d.\n", 0);
    daemon_->forwardStartdUpdateInfo();
  } else if (daemon_->_can_update != 1) {
    daemon_->_can_update = 1;
    dprintfx(D_FULLDEBUG, "can_update flag is set to %d.\n", 1);
  }
}
