// HeartbeatStatusInboundTransaction takes a region manager's
// SendHeartbeatStatusCmd 206: one counted byte buffer (the machines whose
// adapter states changed), end of record; answered with the int 1. The
// central manager places steps by execution daemon state, not by adapter
// state, so the buffer is read, logged by size and dropped. A record that
// cannot be read is not answered and ends the connection. Only a cluster
// daemon may send it (commandFilter); a refusal is logged and ends the
// connection unanswered.
#pragma once

#include "fwork/InboundTransAction.h"

class HeartbeatStatusInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
