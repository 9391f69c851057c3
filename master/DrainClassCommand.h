// DrainClassCommand (DrainClassCmd 85): the master's order to drain the classes the
// parameters' list names, to the execution daemon of its machine.
// The wire form and the reference it holds: CtlParmsOrder.
#pragma once

#include "CtlParmsOrder.h"

class DrainClassCommand : public CtlParmsOrder {
 public:
  explicit DrainClassCommand(CtlParms* parms);
};
