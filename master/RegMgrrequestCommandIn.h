// RegMgrrequestCommandIn: a master asks who holds the region manager role
// (RoleRequestIn).
#pragma once

#include "RoleCommandsIn.h"

class RegMgrrequestCommandIn : public RoleRequestIn {
 public:
  RegMgrrequestCommandIn() : RoleRequestIn(RoleKind::REGMGR) {}
};
