// RegMgrretiringCommandIn: a lower-ranked region manager holder steps back in
// favour of this master (RoleRetiringIn).
#pragma once

#include "RoleCommandsIn.h"

class RegMgrretiringCommandIn : public RoleRetiringIn {
 public:
  RegMgrretiringCommandIn() : RoleRetiringIn(RoleKind::REGMGR) {}
};
