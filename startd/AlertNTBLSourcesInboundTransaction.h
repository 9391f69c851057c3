// AlertNTBLSourcesInboundTransaction (NTBLAlertCmd 233, "NTBLAlert"): a
// node's parent says that it now knows a step, so that network tables held
// back for it may be sent. Wire: the step id (string; only from peers of
// protocol version 220 or later), end of record; no answer. The node holds
// back no network tables, so nothing more happens. Only a daemon of this
// cluster is heard. Runs on the connection's thread, also during shutdown.
#pragma once

#include "InboundStartd.h"
#include "util/String.h"

class AlertNTBLSourcesInboundTransaction : public InboundStartd {
 public:
  int commandFilter() override { return 0; }
  void do_command() override;

  string step_id;
};
