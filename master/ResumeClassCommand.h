// ResumeClassCommand (ResumeClassCmd 86): the master's order to resume the classes the
// parameters' list names, to the execution daemon of its machine.
// The wire form and the reference it holds: CtlParmsOrder.
#pragma once

#include "CtlParmsOrder.h"

class ResumeClassCommand : public CtlParmsOrder {
 public:
  explicit ResumeClassCommand(CtlParms* parms);
};
