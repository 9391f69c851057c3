// CompleteJobOutboundTransaction (CompleteJobCmd 89) asks one execution
// daemon to complete a step: the step id in one record, then one int back,
// read only once the record went out. The answer 0 (the daemon does not
// know the step) removes the step on that machine at once. A failed try is
// retried retry_max (5) times; the sixth failed try gives up and removes
// the step on that machine. A purged order is dropped without a word.
//
// Ownership and threads: those of OutboundStepTransAction.
#pragma once

#include "OutboundStepTransAction.h"

class KmDaemon;

class CompleteJobOutboundTransaction : public OutboundStepTransAction {
 public:
  // REQUIRES the step lock, shared or exclusive.
  CompleteJobOutboundTransaction(KmDaemon& daemon, ScheddStep* ss, int index) REQUIRES_SHARED(ss);

  void do_command() override;
  int reInit(int tries) override;

  KmDaemon& daemon;
  int index;
};
