// StartdShutdownCommand (StartdShutdownCmd 27): an execution daemon of the
// region announces its orderly end; the record has no body and gets no
// answer. The sender's record shows "Down", not running and not available,
// stamped now, and a forward is made due; no RAS record is written for an
// announced end. Keeps the thread control.
#pragma once

#include "InboundColTransAction.h"

class StartdShutdownCommand : public InboundColTransAction {
 public:
  void do_command() override;
};
