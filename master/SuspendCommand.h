// SuspendCommand (SuspendCmd 48): the master's order to the execution daemon
// of its machine to suspend its work. The record carries the code alone;
// nothing is read back. A failed try is retried by its queue (the base's
// reInit).
#pragma once

#include "net/OutboundTransAction.h"

class SuspendCommand : public OutboundTransAction {
 public:
  SuspendCommand();
  void do_command() override;
};
