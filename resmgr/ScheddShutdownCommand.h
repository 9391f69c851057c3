// ScheddShutdownCommand (ScheddShutdownCmd 24): a scheduling daemon goes
// down. It sends an empty record and reads nothing; the daemon is marked
// out of contact and down. Keeps the framework's thread control.
// The sender must be a daemon of a machine of the cluster
// (InboundColTransAction).
#pragma once

#include "InboundColTransAction.h"

class ScheddShutdownCommand : public InboundColTransAction {
 public:
  void do_command() override;
};
