// RESDrequestCommandIn: a master asks who holds the resource manager role
// (RoleRequestIn).
#pragma once

#include "RoleCommandsIn.h"

class RESDrequestCommandIn : public RoleRequestIn {
 public:
  RESDrequestCommandIn() : RoleRequestIn(RoleKind::RESD) {}
};
