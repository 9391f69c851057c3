// DumplocksCommand (DumplocksCmd 229): the master's order to a daemon it
// runs to write its lock trace to its file. The record carries the code
// alone; nothing is read back. A failed try gives the order up (reInit
// answers DEQUEUE): a dump is wanted now or not at all.
#pragma once

#include "net/OutboundTransAction.h"

class DumplocksCommand : public OutboundTransAction {
 public:
  DumplocksCommand();
  void do_command() override;
  int reInit(int tries) override;
};
