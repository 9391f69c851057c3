// CMretiringCommandOut: this master steps back from the central manager role in
// favour of the receiver (RoleRetiringOut).
#pragma once

#include "RoleCommandsOut.h"

class CMretiringCommandOut : public RoleRetiringOut {
 public:
  explicit CMretiringCommandOut(const string& host) : RoleRetiringOut(RoleKind::CM, host) {}
};
