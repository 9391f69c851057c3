// VerifyJobCommand (VerifyJobCmd 55): the scheduling daemon asks whether a
// step runs here with the dispatch time it means: reads the step id and the
// dispatch time (32-bit int); answers 1 (in the starter table with that time:
// its status is sent again), 2 (only its terminated status file, with that
// time: its final status is sent again) or 0 (not found; a step here with
// another dispatch time is terminated). Only a daemon of this cluster may
// send it: anyone else is answered 0 and nothing is done. Refused while the
// daemon shuts down.
#pragma once

#include "InboundStartd.h"
#include "util/String.h"

class VerifyJobCommand : public InboundStartd {
 public:
  void do_command() override;

  string step_id;
};
