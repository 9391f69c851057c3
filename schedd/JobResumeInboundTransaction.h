// JobResumeInboundTransaction (JobResumeCmd 96) is the central manager's order
// to resume a preempted step. The request and its answers are those of
// JobControl (jobResume, JobControl.h); the transaction's status is its
// result.
// Only the current central manager may send it (the base's filter); the
// framework's driver refuses any other peer.
#pragma once

#include "InboundCmTransAction.h"

class JobResumeInboundTransaction : public InboundCmTransAction {
 public:
  void do_command() override;
};
