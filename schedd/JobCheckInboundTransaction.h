// JobCheckInboundTransaction (JobCheckCmd 72) lets a job's submitting
// program ask whether its job still exists: the job id and the job's
// submission time (32-bit int) in one record; the answer is one int, 0
// when the daemon holds the job with that submission time, -1 otherwise or
// for an unreadable request.
#pragma once

#include "fwork/InboundTransAction.h"

class JobCheckInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;
};
