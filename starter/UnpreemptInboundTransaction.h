// UnpreemptInboundTransaction (JobResumeCmd 96): the execution daemon
// resumes a preempted step; the status manager puts back the state the step
// had before (and tells the daemon unless the step has ended). Nothing is
// read or answered; without a job manager the order is ignored. Only root
// or the product account may send it.
#pragma once

#include "StartdOrderInboundTransaction.h"

class UnpreemptInboundTransaction : public StartdOrderInboundTransaction {
 public:
  void do_command() override;
};
