// FlushCommand (FlushCmd 47): the master's flush order, sent to the central
// manager. The record carries the code alone; nothing is read back. A
// failed try is retried by its queue (the base's reInit).
#pragma once

#include "net/OutboundTransAction.h"

class FlushCommand : public OutboundTransAction {
 public:
  FlushCommand();
  void do_command() override;
};
