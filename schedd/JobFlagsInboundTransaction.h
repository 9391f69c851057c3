// JobFlagsInboundTransaction (JobFlagsCmd 4) is the central manager's hold
// flags for a step. The request and its answers are those of JobControl
// (jobFlags, JobControl.h); the transaction's status is its result.
// Only the current central manager may send it (the base's filter); the
// framework's driver refuses any other peer.
#pragma once

#include "InboundCmTransAction.h"

class JobFlagsInboundTransaction : public InboundCmTransAction {
 public:
  void do_command() override;
};
