// RESDretiringCommandOut: this master steps back from the resource manager role in
// favour of the receiver (RoleRetiringOut).
#pragma once

#include "RoleCommandsOut.h"

class RESDretiringCommandOut : public RoleRetiringOut {
 public:
  explicit RESDretiringCommandOut(const string& host) : RoleRetiringOut(RoleKind::RESD, host) {}
};
