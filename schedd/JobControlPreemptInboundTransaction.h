// JobControlPreemptInboundTransaction (JobControlPreemptCmd 222) is a request
// of the programming interface to preempt a step or every step of a job. The
// request and its answers are those of JobControl (jobControlPreempt,
// JobControl.h); the transaction's status is its result.
// Anyone may connect; JobControl decides from the connection's
// authenticated identity who may ask.
#pragma once

#include "fwork/InboundTransAction.h"

class JobControlPreemptInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;
};
