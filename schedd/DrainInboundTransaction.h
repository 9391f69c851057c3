// DrainInboundTransaction (DrainCmd 45, an administrator's order, from the
// master of the machine): runs KmDaemon::drainCommand(false); reads nothing
// and replies nothing.
#pragma once

#include "AdminControlTransaction.h"

class DrainInboundTransaction : public AdminControlTransaction {
 public:
  DrainInboundTransaction() : AdminControlTransaction("DrainInboundTransaction") {}
  void do_command() override;
};
