// JobEligibleInboundTransaction (JobEligibleCmd 235) is the central
// manager's new eligibility time for a step: the step id (string) and the
// time (int, seconds since the epoch) in one record. Nothing is answered; a
// request cut short is logged and changes nothing. Only the current central
// manager may send it (InboundCmTransAction). What the order changes:
// JobControl::changeEligibility, which passes the time on to the resource
// manager.
#pragma once

#include "InboundCmTransAction.h"

class JobEligibleInboundTransaction : public InboundCmTransAction {
 public:
  void do_command() override;
};
