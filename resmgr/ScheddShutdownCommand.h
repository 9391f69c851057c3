// ScheddShutdownCommand (ScheddShutdownCmd 24): a scheduling daemon goes
// down. It sends an empty record and reads nothing; the daemon is marked
// out of contact and down. Keeps the framework's thread control.
#pragma once

#include "resmgr/ScheddTransAction.h"

class ScheddShutdownCommand : public ScheddTransAction {
 public:
  void do_command() override;
};
