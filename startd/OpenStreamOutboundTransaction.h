// OpenStreamOutboundTransaction (PingCmd 75) opens the stream to the parent
// execution daemon of a step's node tree: an empty record; nothing is read
// back. Tried once.
#pragma once

#include "net/OutboundTransAction.h"

class OpenStreamOutboundTransaction : public OutboundTransAction {
 public:
  OpenStreamOutboundTransaction();
  void do_command() override;
  int reInit(int) override { return DEQUEUE; }
};
