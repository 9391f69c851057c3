// SendAllJobsInboundTransaction (SendAllJobsCmd 25, from the central manager
// only): sends every job the central manager schedules, then their number
// as an integer element.
#pragma once

#include "InboundCmTransAction.h"

class SendAllJobsInboundTransaction : public InboundCmTransAction {
 public:
  void do_command() override;
};
