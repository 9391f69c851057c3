// JobStartInboundTransaction (JobStartCmd 3, and ScaleAcrossDispatchTx 110
// for a step spread over clusters) is the central manager's order to start a
// placed step; only the daemon's current central manager may send it. The
// route-flag word is set to the central manager's sender byte (keeping the
// command bits), so the step decodes as sent by it; the rest is
// KmDaemon::jobStartCommand.
#pragma once

#include "InboundCmTransAction.h"

class JobStartInboundTransaction : public InboundCmTransAction {
 public:
  void do_command() override;
};
