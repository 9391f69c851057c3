// RESDrequestCommandOut: asks a candidate's master who holds the resource manager
// role (RoleRequestOut).
#pragma once

#include "RoleCommandsOut.h"

class RESDrequestCommandOut : public RoleRequestOut {
 public:
  explicit RESDrequestCommandOut(const string& host) : RoleRequestOut(RoleKind::RESD, host) {}
};
