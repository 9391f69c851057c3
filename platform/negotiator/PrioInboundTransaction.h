// PrioInboundTransaction takes a priority command (PrioCmd 38): one
// CvPrioParms object, end of record; answered with one int, the number of
// steps whose priority change was ordered (-1 when the parameters could not
// be read or were not priority parameters). The parameters name steps by
// their step list and job list; an entry of either that is no step id
// names every step of the job of that id.
//
// Who asks is the authenticated peer, as for a cancel command
// (RemoveInboundTransaction::issuer); a step changes only for its job's
// owner or an administrator. The change itself is
// NegotiatorDaemon::prioritySteps: a priority order (JobPrioCmd 5) to the
// step's scheduling daemon.
#pragma once

#include "UserOrderInboundTransaction.h"
#include "api/common/CvPrioParms.h"
#include "fwork/AllCommands.h"

class PrioInboundTransaction : public UserOrderInboundTransaction<CvPrioParms> {
 public:
  PrioInboundTransaction() : UserOrderInboundTransaction(PrioCmd, "PRIO", "priority") {}

 protected:
  int act(CvPrioParms& parms, const string& who) override;
};
