// RESDRTimer: the resource manager role's timer (RoleTimer).
#pragma once

#include "RoleTimer.h"

class RESDRTimer : public RoleTimer {
 public:
  using RoleTimer::RoleTimer;
};
