// AdapterHeartbeatInboundTransaction (AdapterHeartbeatCmd 190,
// "AdapterHeartbeatCmd"): the region manager's settings for the node's
// adapter heartbeats. The daemon keeps no adapter heartbeat object (it
// sends no heartbeat datagrams), so the settings cannot be taken: the
// request is traced, logged as the region manager's side expects of a
// node without one, and ends without an answer. Refused while the daemon
// shuts down; runs on the connection's thread.
#pragma once

#include "InboundStartd.h"

class AdapterHeartbeatInboundTransaction : public InboundStartd {
 public:
  void do_command() override;
};
