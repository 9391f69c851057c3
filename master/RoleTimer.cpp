/*
 * Forwards each timer expiry to its role, and stops before destruction.
 */
#include "RoleTimer.h"

#include "ManagerRole.h"

RoleTimer::~RoleTimer() {
  update_interval(0);
  wait_till_inactive();
}

void RoleTimer::IntervalAction() {
  role_.timerAction();
}
