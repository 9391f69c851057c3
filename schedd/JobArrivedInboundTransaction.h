// JobArrivedInboundTransaction (JobArrivedCmd 34): a submitted job arrives;
// KmDaemon::jobArrivedFromSubmit does the work and answers on the stream.
#pragma once

#include "fwork/InboundTransAction.h"

class JobArrivedInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;
};
