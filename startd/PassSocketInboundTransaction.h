// PassSocketInboundTransaction is the common part of the requests whose
// connection the execution daemon hands on to a step's starter
// (PassOpenSocketCmd 76, SpawnParallelTaskManagerCmd 130,
// SpawnMpichParallelTaskCmd 167, SpawnSSHDCmd 241): the step id, the rest of
// the record skipped, then the connection passed with a code. Only the
// step's owner or root may pass one (the starter table answers -8 to
// anyone else, as for a step that is not here).
#pragma once

#include "InboundStartd.h"
#include "util/String.h"

class PassSocketInboundTransaction : public InboundUserCmd {
 protected:
  // Reads step_id and skips the rest of the record: false (logged) when
  // the id cannot be read.
  bool readStepId();
  // Hands the connection to the starter of step_id with code.
  void pass(int code);

  string step_id;
};
