// InitiateExecOutboundTransaction (InitiateExecCmd 64) tells a step's
// starter to start the step's executable: an empty record; nothing is read
// back. When it cannot reach the starter the step is vacated and the order
// dropped. Holds a reference on the step while it is queued.
#pragma once

#include "StartdOutboundTransaction.h"

class InitiateExecOutboundTransaction : public StartdOutboundTransaction {
 public:
  explicit InitiateExecOutboundTransaction(StartdStep* step);
  void do_command() override;
  int reInit(int tries) override;
};
