// JobPreemptCommand (JobPreemptCmd 95): the scheduling daemon's preempt order
// for one step: reads the step id; answers nothing. The step is preempted
// under its lock (held while its status is still pending) and
// "preempt_start" is recorded, also when it could not be preempted. Only a
// daemon of this cluster may send it. Refused while the daemon shuts down.
#pragma once

#include "InboundStartd.h"
#include "util/String.h"

class JobPreemptCommand : public InboundStartd {
 public:
  void do_command() override;

  string step_id;
};
