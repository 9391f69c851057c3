// InitiateExecInboundCommand (InitiateExecCmd 64): the scheduling daemon has
// the step's starter start the executable: reads the step id; answers 1 and
// queues the order to the starter, or -1 for a step not in the starter table.
// Only a daemon of this cluster may send it: anyone else is answered -1 and
// nothing is done. Refused while the daemon shuts down.
#pragma once

#include "InboundStartd.h"
#include "util/String.h"

class InitiateExecInboundCommand : public InboundStartd {
 public:
  void do_command() override;

  string step_id;
  int ack = -1;
};
