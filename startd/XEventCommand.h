// XEventCommand (XEventCmd 28): the keyboard-idle side reports activity on
// the machine's display: Startd::xEvent stamps the time on the local
// machine record and wakes the machine evaluation. The request carries
// nothing and is answered with nothing; refused while the daemon shuts
// down.
#pragma once

#include "InboundStartd.h"

class XEventCommand : public InboundStartd {
 public:
  void do_command() override;
};
