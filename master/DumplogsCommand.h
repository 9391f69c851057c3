// DumplogsCommand (DumplogsCmd 170): the master's order to a daemon it runs
// to write its buffered log to its file. The record carries the code alone;
// nothing is read back. A failed try gives the order up (reInit answers
// DEQUEUE): a dump is wanted now or not at all.
#pragma once

#include "net/OutboundTransAction.h"

class DumplogsCommand : public OutboundTransAction {
 public:
  DumplogsCommand();
  void do_command() override;
  int reInit(int tries) override;
};
