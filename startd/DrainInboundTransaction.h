// DrainInboundTransaction (DrainCmd 45): the administrator drains the node: no new
// step is admitted and the pre-started starters are killed; running steps
// go on (StarterTable::drain(OTHERS)).
// The request carries nothing and is answered with nothing. Only the
// master of this machine may send it (InboundMasterCmd); refused while the
// daemon shuts down.
#pragma once

#include "InboundMasterCmd.h"

class DrainInboundTransaction : public InboundMasterCmd {
 public:
  void do_command() override;

 protected:
  const char* orderName() const override { return "DrainStartd"; }
};
