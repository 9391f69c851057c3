// RESDtimeoutCommand: a daemon of this machine could not reach the resource manager
// it names (RoleTimeoutIn).
#pragma once

#include "RoleCommandsIn.h"

class RESDtimeoutCommand : public RoleTimeoutIn {
 public:
  RESDtimeoutCommand() : RoleTimeoutIn(RoleKind::RESD) {}
};
