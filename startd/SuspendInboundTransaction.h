// SuspendInboundTransaction (SuspendCmd 48): the administrator suspends the node: every
// step's starter is told to stop its job and no new step is admitted
// (StarterTable::suspend).
// The request carries nothing and is answered with nothing. Only the
// master of this machine may send it (InboundMasterCmd); refused while the
// daemon shuts down.
#pragma once

#include "InboundMasterCmd.h"

class SuspendInboundTransaction : public InboundMasterCmd {
 public:
  void do_command() override;

 protected:
  const char* orderName() const override { return "SuspendStartd"; }
};
