// VacateJobCommand (VacateJobCmd 56): the scheduling daemon's vacate order
// for one step: reads the step id; answers 1, or -1 when the step is neither
// in the starter table nor in a terminated status file; after a sent answer
// the step is vacated, or an ended step's final status is sent again. Only a
// daemon of this cluster may send it: anyone else is answered -1 and nothing
// is done. Refused while the daemon shuts down.
#pragma once

#include "InboundStartd.h"
#include "util/String.h"

class VacateJobCommand : public InboundStartd {
 public:
  void do_command() override;

  string sid;
};
