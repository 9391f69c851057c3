// StepNoticeInboundTransaction takes a scheduling daemon's step notice:
// JobStartingCmd 114, JobStartedCmd 9, JobResumedCmd 99, JobRemovedCmd 8,
// JobPreemptedCmd 98, JobVacatedCmd 12 (with the hold flag from peers above
// protocol version 201), JobCompletedCmd 10 (with the completion code) and
// JobRejectedCmd 11 (with the rejecting machine). Each carries the step id
// and the dispatch time as an int, and is answered with the int 1 once read.
// A notice that cannot be read is not answered and ends the connection.
// Only a cluster daemon may send one (commandFilter); a refusal is logged
// and ends the connection unanswered.
#pragma once

#include "fwork/InboundTransAction.h"

class StepNoticeInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
