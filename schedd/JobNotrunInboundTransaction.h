// JobNotrunInboundTransaction (JobNotRunCmd 65) is the central manager's
// verdict that a step can never run (its dependency will not hold): the
// step id (string) and the manager's messages (string) in one record. The
// answer is the int 1, also for a step not held here, or -1 for a request
// cut short. Only the current central manager may send it
// (InboundCmTransAction). What the order changes: JobControl::markNotRunnable.
#pragma once

#include "InboundCmTransAction.h"

class JobNotrunInboundTransaction : public InboundCmTransAction {
 public:
  void do_command() override;
};
