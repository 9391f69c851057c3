// CMheartbeatCommandOut: the central manager holder's heartbeat (RoleHeartbeatOut).
#pragma once

#include "RoleCommandsOut.h"

class CMheartbeatCommandOut : public RoleHeartbeatOut {
 public:
  CMheartbeatCommandOut(const string& host, SocketType type, MasterQueues* queues)
      : RoleHeartbeatOut(RoleKind::CM, host, type, queues) {}
};
