// ResumeCommand (ResumeCmd 46): the master's order to a daemon of its
// machine to take work again after a drain. The record carries the code
// alone; nothing is read back. A failed try is retried by its queue.
#pragma once

#include "net/OutboundTransAction.h"

class ResumeCommand : public OutboundTransAction {
 public:
  ResumeCommand();
  void do_command() override;
};
