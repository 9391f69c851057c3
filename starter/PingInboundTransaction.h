// PingInboundTransaction (PingCmd): the execution daemon asks whether the
// starter is alive; answered with int 1 at any time, also before a step is
// assigned.
#pragma once

#include "StartdOrderInboundTransaction.h"

class PingInboundTransaction : public StartdOrderInboundTransaction {
 public:
  void do_command() override;
};
