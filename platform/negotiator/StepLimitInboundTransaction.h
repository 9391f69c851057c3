// StepLimitInboundTransaction takes an execution daemon's StepLimitCmd 90:
// the step id (string) and the limit reached (int: 2 the hard, 3 the soft
// wall-clock limit), end of record; answered with the int 1. The central
// manager enforces no limits of its own, so the notice is logged and
// nothing else changes. A record that cannot be read is not answered and
// ends the connection. Only a cluster daemon may send it (commandFilter); a
// refusal is logged and ends the connection unanswered.
#pragma once

#include "fwork/InboundTransAction.h"

class StepLimitInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
