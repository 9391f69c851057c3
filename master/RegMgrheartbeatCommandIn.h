// RegMgrheartbeatCommandIn: the heartbeat of the region manager holder
// (RoleHeartbeatIn).
#pragma once

#include "RoleCommandsIn.h"

class RegMgrheartbeatCommandIn : public RoleHeartbeatIn {
 public:
  RegMgrheartbeatCommandIn() : RoleHeartbeatIn(RoleKind::REGMGR) {}
};
