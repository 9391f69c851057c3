// OpenStreamInboundTransaction (PingCmd 75, "OpenStream"): a child
// execution daemon of a hierarchical step opens its stream to this node;
// an empty record, no answer, nothing to do. Never refused.
#pragma once

#include "fwork/InboundTransAction.h"

class OpenStreamInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;
};
