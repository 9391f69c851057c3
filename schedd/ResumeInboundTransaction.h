// ResumeInboundTransaction (ResumeCmd 46, an administrator's order, from the
// master of the machine): runs KmDaemon::resumeCommand; reads nothing and
// replies nothing.
#pragma once

#include "AdminControlTransaction.h"

class ResumeInboundTransaction : public AdminControlTransaction {
 public:
  ResumeInboundTransaction() : AdminControlTransaction("ResumeInboundTransaction") {}
  void do_command() override;
};
