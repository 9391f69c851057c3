// CMRTimer: the central manager role's timer (RoleTimer).
#pragma once

#include "RoleTimer.h"

class CMRTimer : public RoleTimer {
 public:
  using RoleTimer::RoleTimer;
};
