// CMrequestCommandIn: a master asks who holds the central manager role
// (RoleRequestIn).
#pragma once

#include "RoleCommandsIn.h"

class CMrequestCommandIn : public RoleRequestIn {
 public:
  CMrequestCommandIn() : RoleRequestIn(RoleKind::CM) {}
};
