// InitiateExecOutboundTransaction (InitiateExecCmd 64) tells the master
// machine of a parallel step that all its machines are ready: the step id
// in one record, then one int back. A negative answer vacates the step. A
// failed try is retried without limit; a purged order reports the machine
// rejected (purgeReject).
//
// Ownership and threads: those of OutboundStepTransAction.
#pragma once

#include "OutboundStepTransAction.h"

class KmDaemon;

class InitiateExecOutboundTransaction : public OutboundStepTransAction {
 public:
  // REQUIRES the step lock, shared or exclusive.
  InitiateExecOutboundTransaction(ScheddStep* ss, int index, KmDaemon& daemon) REQUIRES_SHARED(ss);

  void do_command() override;
  void cancel_requeue() override;

  int index;
  KmDaemon& daemon;
};
