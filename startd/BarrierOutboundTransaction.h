// BarrierOutboundTransaction (BarrierCmd 16) tells the scheduling daemon of
// a step's job that this node reached a barrier of the step: the step id,
// end of record; nothing is read back. Tried once.
#pragma once

#include "StartdOutboundTransaction.h"

class BarrierOutboundTransaction : public StartdOutboundTransaction {
 public:
  explicit BarrierOutboundTransaction(StartdStep* step);
  void do_command() override;
  int reInit(int) override { return DEQUEUE; }
};
