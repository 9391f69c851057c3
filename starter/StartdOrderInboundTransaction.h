// StartdOrderInboundTransaction is the base of the orders that only the
// execution daemon gives a starter: its filter refuses a peer whose
// kernel-given identity is neither root nor the product account, and the
// command reader then ends that connection. The identity is the
// connection's (SO_PEERCRED on the starter's unix sockets), never a field
// of the message.
#pragma once

#include "fwork/InboundTransAction.h"

class StartdOrderInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
};
