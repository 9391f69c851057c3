// JobPreemptInboundTransaction (JobPreemptCmd 95) is the central manager's
// order to preempt a step in favour of another. The request and its answers
// are those of JobControl (jobPreempt, JobControl.h); the transaction's status
// is its result.
// Only the current central manager may send it (the base's filter); the
// framework's driver refuses any other peer.
#pragma once

#include "InboundCmTransAction.h"

class JobPreemptInboundTransaction : public InboundCmTransAction {
 public:
  void do_command() override;
};
