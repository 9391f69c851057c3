// RegMgrtimeoutCommand: a daemon of this machine could not reach the region manager
// it names (RoleTimeoutIn).
#pragma once

#include "RoleCommandsIn.h"

class RegMgrtimeoutCommand : public RoleTimeoutIn {
 public:
  RegMgrtimeoutCommand() : RoleTimeoutIn(RoleKind::REGMGR) {}
};
