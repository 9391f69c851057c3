// CMrequestCommandOut: asks a candidate's master who holds the central manager
// role (RoleRequestOut).
#pragma once

#include "RoleCommandsOut.h"

class CMrequestCommandOut : public RoleRequestOut {
 public:
  explicit CMrequestCommandOut(const string& host) : RoleRequestOut(RoleKind::CM, host) {}
};
