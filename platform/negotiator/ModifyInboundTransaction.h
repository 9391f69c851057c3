// ModifyInboundTransaction takes a modify command (JobModifyCmd 35): one
// CvModifyParms object, end of record; answered with one int, the number of
// steps for which a modify order went out (-1 when the parameters could not
// be read or were not modify parameters). The step list and the job list
// name the steps as for a priority command.
//
// Who asks is the authenticated peer, as for a cancel command
// (RemoveInboundTransaction::issuer); a step changes only for its job's
// owner or an administrator. The changes passed on are the wall-clock
// limit (set or lengthened, hard and soft as the entries' bits say) and the
// class; other entries, and the bit by which the central manager says it
// runs an external scheduler, are dropped with a log line. The order itself
// is NegotiatorDaemon::modifySteps: one modify order (JobModifyCmd 35) per
// scheduling daemon that owns named steps.
#pragma once

#include "UserOrderInboundTransaction.h"
#include "api/common/CvModifyParms.h"
#include "fwork/AllCommands.h"

class ModifyInboundTransaction : public UserOrderInboundTransaction<CvModifyParms> {
 public:
  ModifyInboundTransaction() : UserOrderInboundTransaction(JobModifyCmd, "MODIFY", "modify") {}

 protected:
  int act(CvModifyParms& parms, const string& who) override;
};
