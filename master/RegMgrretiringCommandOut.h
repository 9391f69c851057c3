// RegMgrretiringCommandOut: this master steps back from the region manager role in
// favour of the receiver (RoleRetiringOut).
#pragma once

#include "RoleCommandsOut.h"

class RegMgrretiringCommandOut : public RoleRetiringOut {
 public:
  explicit RegMgrretiringCommandOut(const string& host) : RoleRetiringOut(RoleKind::REGMGR, host) {}
};
