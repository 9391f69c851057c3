// InitiateExecInboundTransaction (InitiateExecCmd 64): the execution daemon
// tells the step's starter to start the executable; the job manager's
// initiateExecOrder runs.
// Nothing is read or answered; without a job manager the order is
// ignored. Only root or the product account may send it.
#pragma once

#include "StartdOrderInboundTransaction.h"

class InitiateExecInboundTransaction : public StartdOrderInboundTransaction {
 public:
  void do_command() override;
};
