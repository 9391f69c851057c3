// StepLimitCommand (StepLimitCmd 90): the central manager's order to act on
// a wall-clock limit that a step reached (this node told it so with its own
// StepLimitCmd): the step id (string) and the limit type (int: 2 the hard
// wall-clock limit, any other value the soft one), end of record. A step
// of the starter table gets the limit order (StartdStep::redline_cpu with
// a copy of its wall-clock limit) and, for the hard limit, is marked
// terminating (activity 0x4000); answered 1. A step that is not here is
// answered 0. A request cut short is not answered and changes nothing.
//
// Trust: only the central manager may send it: an authenticated cluster
// daemon on the machine the daemon knows as its current central manager.
// Anything else is refused by the filter (logged, nothing read or
// answered), and every request while the daemon shuts down.
#pragma once

#include <cstdint>

#include "InboundStartd.h"
#include "util/String.h"

class PeerIdentity;

class StepLimitCommand : public InboundStartd {
 public:
  int commandFilter() override;
  void do_command() override;

  int limit_type = 0;
  string step_id;
  string msg_limit_type;
  int64_t limit_value = -1;
};
