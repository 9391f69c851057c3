// PreemptOutboundTransaction (JobPreemptCmd 95) tells a step's starter to
// preempt the step: the adapter-preemptable flag (int), end of record;
// nothing is read back. Tried at most four times. Holds no step reference.
#pragma once

#include "net/OutboundTransAction.h"

class PreemptOutboundTransaction : public OutboundTransAction {
 public:
  explicit PreemptOutboundTransaction(int adapter_preemptable);
  void do_command() override;
  int reInit(int tries) override;

  int _retries_left = 3;
  int adapter_preemptable;
};
