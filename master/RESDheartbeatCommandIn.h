// RESDheartbeatCommandIn: the heartbeat of the resource manager holder
// (RoleHeartbeatIn).
#pragma once

#include "RoleCommandsIn.h"

class RESDheartbeatCommandIn : public RoleHeartbeatIn {
 public:
  RESDheartbeatCommandIn() : RoleHeartbeatIn(RoleKind::RESD) {}
};
