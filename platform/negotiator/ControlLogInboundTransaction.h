// ControlLogInboundTransaction takes the master's binary control orders
// ControlLogCmd 111 and ControlSavelogCmd 112: one int element (1 on, 0
// off), end of record; answered with the int 1. A record that cannot be
// read is not answered and ends the connection. Only a cluster daemon may
// send them.
#pragma once

#include "fwork/InboundTransAction.h"

class ControlLogInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
