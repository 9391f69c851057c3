// FlushInboundTransaction (FlushCmd 47, an administrator's order; no program
// of this system sends it): runs KmDaemon::flushCommand; reads nothing and
// replies nothing.
#pragma once

#include "AdminControlTransaction.h"

class FlushInboundTransaction : public AdminControlTransaction {
 public:
  FlushInboundTransaction() : AdminControlTransaction("FlushInboundTransaction") {}
  void do_command() override;
};
