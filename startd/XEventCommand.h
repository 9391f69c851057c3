// XEventCommand (XEventCmd 28): the keyboard-idle side reports activity on
// the machine's display: Startd::xEvent stamps the time on the local
// machine record and wakes the machine evaluation. The request carries
// nothing and is answered with nothing; refused while the daemon shuts
// down and from anyone but a daemon of this machine (InboundMasterCmd's
// filter): an idle time reset by anyone could suspend the node's steps
// through the run policy.
#pragma once

#include "InboundMasterCmd.h"

class XEventCommand : public InboundMasterCmd {
 public:
  void do_command() override;

 protected:
  const char* orderName() const override { return "XEvent"; }
};
