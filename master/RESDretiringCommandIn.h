// RESDretiringCommandIn: a lower-ranked resource manager holder steps back in
// favour of this master (RoleRetiringIn).
#pragma once

#include "RoleCommandsIn.h"

class RESDretiringCommandIn : public RoleRetiringIn {
 public:
  RESDretiringCommandIn() : RoleRetiringIn(RoleKind::RESD) {}
};
