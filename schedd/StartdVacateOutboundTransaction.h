// StartdVacateOutboundTransaction (VacateJobCmd 56) asks one execution
// daemon to vacate a step: the step id in one record, then one int back.
// The answer -1 (the daemon refuses) marks the machine vacated and rejects
// the step there. Built DO_NOT_REQUEUE with retry_max 3 by the purge of a
// machine, the order is tried four times at most; then the machine is
// forced idle (taken as vacated). A REQUEUE order retries without limit.
// A purged order reports the machine vacated (purgeIdle).
//
// Ownership and threads: those of OutboundStepTransAction.
#pragma once

#include "OutboundStepTransAction.h"

class KmDaemon;

class StartdVacateOutboundTransaction : public OutboundStepTransAction {
 public:
  // REQUIRES the step lock, shared or exclusive.
  StartdVacateOutboundTransaction(ScheddStep* ss, int index, KmDaemon& daemon,
                                  Requeue requeue = DO_NOT_REQUEUE) REQUIRES_SHARED(ss);

  void do_command() override;
  int reInit(int tries) override;
  void cancel_requeue() override;

  int index;
  KmDaemon& daemon;
};
