// AcctEventCommand (AcctEventCmd 61): the master's accounting event order (the first
// name of the parameters' list names the event), to the execution daemon of
// its machine.
// The wire form and the reference it holds: CtlParmsOrder.
#pragma once

#include "CtlParmsOrder.h"

class AcctEventCommand : public CtlParmsOrder {
 public:
  explicit AcctEventCommand(CtlParms* parms);
};
