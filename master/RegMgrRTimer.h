// RegMgrRTimer: the region manager role's timer (RoleTimer).
#pragma once

#include "RoleTimer.h"

class RegMgrRTimer : public RoleTimer {
 public:
  using RoleTimer::RoleTimer;
};
