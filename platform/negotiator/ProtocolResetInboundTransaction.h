// ProtocolResetInboundTransaction takes the master's ProtocolResetCmd 36:
// the host name (string) and the protocol version that host really speaks
// (int), end of record; nothing is answered. The version is applied to the
// named machine when the central manager knows it (it sets the oldest
// version that a start order carries); a host it does not know is left
// unknown. Only a cluster daemon may send it (commandFilter). A record that
// cannot be read ends the connection.
#pragma once

#include "fwork/InboundTransAction.h"

class ProtocolResetInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
