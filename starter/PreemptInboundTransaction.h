// PreemptInboundTransaction (JobPreemptCmd 95): the execution daemon
// preempts the step. Read: whether the step's adapters can be preempted
// (non-zero: yes), kept on the step; the status manager then marks the step
// preempted and tells the daemon. Nothing is answered; without a job
// manager the order is ignored. Only root or the product account may send
// it.
#pragma once

#include "StartdOrderInboundTransaction.h"

class PreemptInboundTransaction : public StartdOrderInboundTransaction {
 public:
  void do_command() override;
};
