// VerifyActiveInboundTransaction (VerifyStartdCmd 50): the central manager
// asks the node to verify its active steps; every step with a starter whose
// status is STATE_READY has its status sent to its scheduling daemon again
// (StarterTable::verifySteps). The request carries nothing and is answered
// with nothing. Only the current central manager may send it (an
// authenticated cluster daemon on the central manager's machine): from
// anyone else it is logged and nothing runs. Refused while the daemon shuts
// down.
#pragma once

#include "InboundStartd.h"

class VerifyActiveInboundTransaction : public InboundStartd {
 public:
  void do_command() override;
};
