// RegMgrheartbeatCommandOut: the region manager holder's heartbeat (RoleHeartbeatOut).
#pragma once

#include "RoleCommandsOut.h"

class RegMgrheartbeatCommandOut : public RoleHeartbeatOut {
 public:
  RegMgrheartbeatCommandOut(const string& host, SocketType type, MasterQueues* queues)
      : RoleHeartbeatOut(RoleKind::REGMGR, host, type, queues) {}
};
