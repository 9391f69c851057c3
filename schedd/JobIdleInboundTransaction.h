// JobIdleInboundTransaction (JobIdleCmd 205) is a request of the programming
// interface to put a vacated, rejected or held step (or every step of a job)
// back to idle. The request and its answers are those of JobControl (jobIdle,
// JobControl.h); the transaction's status is its result.
// Anyone may connect; JobControl decides from the connection's
// authenticated identity who may ask.
#pragma once

#include "fwork/InboundTransAction.h"

class JobIdleInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;
};
