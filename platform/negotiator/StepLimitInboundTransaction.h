// StepLimitInboundTransaction takes an execution daemon's StepLimitCmd 90:
// the step id (string) and the limit reached (int: 2 the hard, 3 the soft
// wall-clock limit), end of record; answered with the int 1. The notice is
// logged and answered with the step-limit order (StepLimitCmd 90, the step
// id and the limit type) to the execution daemon of the sender's machine
// (its address, STARTD_STREAM_PORT), which then ends or warns the step. A
// record that cannot be read is not answered, orders nothing and ends the
// connection. Only a cluster daemon may send it (commandFilter); a refusal
// is logged and ends the connection unanswered.
#pragma once

#include "fwork/InboundTransAction.h"

class StepLimitInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
