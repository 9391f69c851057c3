// StartdShutdownCommand (StartdShutdownCmd 27): an execution daemon goes
// down. It sends an empty record and reads nothing. The machine's execution
// daemon is marked down (time stamp now, running 0, state "Down"), the
// forwarding is marked due without waking it, and CVR_MACHINE_DOWN_EVENT
// goes to the registered schedulers, also for a daemon already down; no RAS
// record is written. The sender must be a daemon of a machine of the cluster
// (InboundColTransAction). Keeps the framework's thread control.
#pragma once

#include "InboundColTransAction.h"

class StartdShutdownCommand : public InboundColTransAction {
 public:
  void do_command() override;
  // The effect on the machine (the machine lock is taken here).
  static void apply(ResMgrMachine* m);
};
