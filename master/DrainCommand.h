// DrainCommand (DrainCmd 45): the master's order to a daemon of its machine
// to take no new work. The record carries the code alone; nothing is read
// back. A failed try is retried by its queue (the base's reInit).
#pragma once

#include "net/OutboundTransAction.h"

class DrainCommand : public OutboundTransAction {
 public:
  DrainCommand();
  void do_command() override;
};
