// JobModifyInboundTransaction (JobModifyCmd 35) is the central manager's
// order to change attributes of queued or running steps: one routed
// CvModifyParms (changes, and the steps they apply to). Only the daemon's
// current central manager may send it (InboundCmTransAction): who may change
// a job was decided there, so the user name the parameters carry is never
// consulted here. The changes are carried out by JobControl::modifySteps.
// Nothing is ever answered; an order that cannot be read changes nothing.
#pragma once

#include "InboundCmTransAction.h"

class JobModifyInboundTransaction : public InboundCmTransAction {
 public:
  void do_command() override;
};
