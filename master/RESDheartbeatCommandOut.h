// RESDheartbeatCommandOut: the resource manager holder's heartbeat (RoleHeartbeatOut).
#pragma once

#include "RoleCommandsOut.h"

class RESDheartbeatCommandOut : public RoleHeartbeatOut {
 public:
  RESDheartbeatCommandOut(const string& host, SocketType type, MasterQueues* queues)
      : RoleHeartbeatOut(RoleKind::RESD, host, type, queues) {}
};
