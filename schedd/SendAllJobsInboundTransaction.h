// SendAllJobsInboundTransaction (SendAllJobsCmd 25, from the central manager
// only): waits until what is queued to the central manager has been sent
// (KmDaemon::drainNegotiator), then sends every job the central manager
// schedules, then their number as an integer element.
#pragma once

#include "InboundCmTransAction.h"

class SendAllJobsInboundTransaction : public InboundCmTransAction {
 public:
  void do_command() override;
};
