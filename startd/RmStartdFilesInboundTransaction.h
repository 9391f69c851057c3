// RmStartdFilesInboundTransaction (RmStartdFilesTx 17): the scheduling daemon
// has finished with a step: reads the step id and removes the step's files
// from the terminated directory; answers nothing. Only a daemon of this
// cluster may send it: from anyone else it is logged and ignored. Refused
// while the daemon shuts down.
#pragma once

#include "InboundStartd.h"
#include "util/String.h"

class RmStartdFilesInboundTransaction : public InboundStartd {
 public:
  void do_command() override;

  string step_id;
};
