// JobControlResumeInboundTransaction (JobControlResumeCmd 221) is a request of
// the programming interface to resume a step or every step of a job. The
// request and its answers are those of JobControl (jobControlResume,
// JobControl.h); the transaction's status is its result.
// Anyone may connect; JobControl decides from the connection's
// authenticated identity who may ask.
#pragma once

#include "fwork/InboundTransAction.h"

class JobControlResumeInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;
};
