// FlushInboundTransaction (FlushCmd 47): the administrator flushes the node: every
// step is vacated (a checkpointable one checkpointed first), no new step is
// admitted and the pre-started starters are killed (StarterTable::flush).
// The request carries nothing and is answered with nothing. Only the
// master of this machine may send it (InboundMasterCmd); refused while the
// daemon shuts down.
#pragma once

#include "InboundMasterCmd.h"

class FlushInboundTransaction : public InboundMasterCmd {
 public:
  void do_command() override;

 protected:
  const char* orderName() const override { return "FlushStartd"; }
};
