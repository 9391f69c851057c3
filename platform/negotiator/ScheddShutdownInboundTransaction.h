// ScheddShutdownInboundTransaction takes ScheddShutdownCmd 24, an empty
// record from a scheduling daemon that shuts down. Its steps stay until its
// reset when it comes back. Nothing is answered.
#pragma once

#include "fwork/InboundTransAction.h"

class ScheddShutdownInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;
};
