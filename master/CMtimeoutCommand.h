// CMtimeoutCommand: a daemon of this machine could not reach the central manager
// it names (RoleTimeoutIn).
#pragma once

#include "RoleCommandsIn.h"

class CMtimeoutCommand : public RoleTimeoutIn {
 public:
  CMtimeoutCommand() : RoleTimeoutIn(RoleKind::CM) {}
};
