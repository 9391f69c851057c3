// CompleteJobInboundCommand (CompleteJobCmd 89): the scheduling daemon's
// complete order for one step: reads the step id; answers 1 (in the starter
// table: the starter is told), 2 (only its terminated status file: its final
// status is sent again) or 0; the order is carried out also when the answer
// could not be sent. Only a daemon of this cluster may send it: anyone else
// is answered 0 and nothing is done. Refused while the daemon shuts down.
#pragma once

#include "InboundStartd.h"
#include "util/String.h"

class CompleteJobInboundCommand : public InboundStartd {
 public:
  void do_command() override;

  string step_id;
  int ack = 0;
};
