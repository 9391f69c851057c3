// CompleteJobInboundTransaction (CompleteJobCmd 89): the execution daemon
// ends the step as completed; the job manager's completeOrder runs.
// Nothing is read or answered; without a job manager the order is
// ignored. Only root or the product account may send it.
#pragma once

#include "StartdOrderInboundTransaction.h"

class CompleteJobInboundTransaction : public StartdOrderInboundTransaction {
 public:
  void do_command() override;
};
