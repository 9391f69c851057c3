// CompleteJobOutboundTransaction (CompleteJobCmd 89) tells a step's starter
// that the scheduling daemon considers the step complete: an empty record;
// nothing is read back. When it cannot reach the starter the step is
// terminated at once instead (terminate_job(0, ...)) and the order dropped.
// Holds a reference on the step while it is queued.
#pragma once

#include "StartdOutboundTransaction.h"

class CompleteJobOutboundTransaction : public StartdOutboundTransaction {
 public:
  explicit CompleteJobOutboundTransaction(StartdStep* step);
  void do_command() override;
  int reInit(int tries) override;
};
