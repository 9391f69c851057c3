// RoleTimer: the period of one manager role (ManagerRole::timerAction once
// per period, on the timer's own thread): the heartbeat interval while the
// role is held, the time-out in stand-by, stopped otherwise. The action
// takes the Configuration lock itself (lock_needed stays 0: it needs no
// thread control). The destructor stops the timer and waits for a running
// action, so the role it calls outlives every run. Thread-safe as
// IntervalTimer is.
#pragma once

#include "thread/IntervalTimer.h"

class ManagerRole;

class RoleTimer : public IntervalTimer {
 public:
  explicit RoleTimer(ManagerRole& role) : role_(role) {}
  ~RoleTimer() override;
  void IntervalAction() override;

 private:
  ManagerRole& role_;
};
