// JobTerminateInboundTransaction (JobTerminateCmd 133) is the central
// manager's order to remove, vacate or hold a step: step id, user name and
// terminate type (TerminateType_t) in one record. Only the daemon's current
// central manager may send it (InboundCmTransAction); any other sender is
// refused unread. A readable order with a step id is answered 1 whether
// the step is held here or not; a step not held is reported removed to the
// central manager. An unreadable order or an empty id is answered -1.
#pragma once

#include "InboundCmTransAction.h"

class JobTerminateInboundTransaction : public InboundCmTransAction {
 public:
  void do_command() override;
};
