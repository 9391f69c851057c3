// ExtendWallClockLimitsInboundTransaction (JobModifyCmd 35, registered as
// "ExtendWallClockLimits"): the scheduling daemon prolongs a running step's
// wall-clock limits: the step id (string), the seconds (64-bit int), the
// hard flag (int) and the soft flag (int), end of record; nothing is
// answered. The step's limits and timers are lengthened
// (StartdStep::adjustWallClock); a step that is not here is only logged.
//
// Trust: only a cluster daemon may send it (commandFilter; a refusal is
// logged, nothing is read or answered), and, as every handler of the
// daemon, not while it shuts down. A request cut short changes nothing.
#pragma once

#include "InboundStartd.h"
#include "util/String.h"

class ExtendWallClockLimitsInboundTransaction : public InboundStartd {
 public:
  int commandFilter() override;
  void do_command() override;

  string step_id;
};
