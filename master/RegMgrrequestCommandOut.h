// RegMgrrequestCommandOut: asks a candidate's master who holds the region manager
// role (RoleRequestOut).
#pragma once

#include "RoleCommandsOut.h"

class RegMgrrequestCommandOut : public RoleRequestOut {
 public:
  explicit RegMgrrequestCommandOut(const string& host) : RoleRequestOut(RoleKind::REGMGR, host) {}
};
