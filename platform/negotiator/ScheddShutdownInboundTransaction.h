// ScheddShutdownInboundTransaction takes ScheddShutdownCmd 24, an empty
// record from a scheduling daemon that shuts down. Its steps stay until its
// reset when it comes back. Nothing is answered. Only a cluster daemon may
// send it (commandFilter); a refusal is logged and ends the connection.
#pragma once

#include "fwork/InboundTransAction.h"

class ScheddShutdownInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
