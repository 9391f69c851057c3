// CMheartbeatCommandIn: the heartbeat of the central manager holder
// (RoleHeartbeatIn).
#pragma once

#include "RoleCommandsIn.h"

class CMheartbeatCommandIn : public RoleHeartbeatIn {
 public:
  CMheartbeatCommandIn() : RoleHeartbeatIn(RoleKind::CM) {}
};
