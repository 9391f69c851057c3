// EnableNegotiatorQueueInboundTransaction (EnableNegotiatorQueue 118 from
// the central manager, RemoteEnableNegotiatorQueue 182 from the central
// manager of a remote cluster): replies the int 1, then ends the retry
// wait of the queues to that central manager: for 118 the daemon's
// negotiator job-update queue, for 182 the central-manager queue of the
// remote cluster whose central manager the peer is (a peer of no known
// remote cluster changes nothing). 118 is refused from anyone but the
// current central manager, 182 from anyone but a cluster daemon.
#pragma once

#include "fwork/InboundTransAction.h"

class EnableNegotiatorQueueInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
