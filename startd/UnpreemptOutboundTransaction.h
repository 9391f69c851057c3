// UnpreemptOutboundTransaction (JobResumeCmd 96) tells a step's starter to
// resume a preempted step: an empty record; nothing is read back. Tried at
// most four times. Holds no step reference.
#pragma once

#include "net/OutboundTransAction.h"

class UnpreemptOutboundTransaction : public OutboundTransAction {
 public:
  UnpreemptOutboundTransaction();
  void do_command() override;
  int reInit(int tries) override;

  int _retries_left = 3;
};
