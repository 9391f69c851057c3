// JobPrioInboundTransaction (JobPrioCmd 5) is the central manager's new
// priority for a step: the step id (string) and the priority (int) in one
// record. The answer is the int 1 once both were read; a request cut short
// is logged and not answered. Only the current central manager may send it
// (InboundCmTransAction). What the order changes: JobControl::changePriority.
#pragma once

#include "InboundCmTransAction.h"

class JobPrioInboundTransaction : public InboundCmTransAction {
 public:
  void do_command() override;
};
