// KillJobCommand (KillJobCmd 53): the scheduling daemon's remove order for
// one step: reads the step id; answers 1 when the step's status file is in
// the execute directory, else 0; then orders an orderly termination (the
// starter removes the step), also when the answer could not be sent. Only a
// daemon of this cluster may send it: anyone else is answered 0 and nothing
// is done. Refused while the daemon shuts down.
#pragma once

#include "InboundStartd.h"
#include "util/String.h"

class KillJobCommand : public InboundStartd {
 public:
  void do_command() override;

  string sid;
};
