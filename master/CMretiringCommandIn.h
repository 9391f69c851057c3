// CMretiringCommandIn: a lower-ranked central manager holder steps back in
// favour of this master (RoleRetiringIn).
#pragma once

#include "RoleCommandsIn.h"

class CMretiringCommandIn : public RoleRetiringIn {
 public:
  CMretiringCommandIn() : RoleRetiringIn(RoleKind::CM) {}
};
