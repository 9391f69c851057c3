// ScheddTransAction is the base of the resource manager's handlers for what
// scheduling daemons send (19, 22, 24, 156, 203, 235): the sender must be a
// daemon of a machine of the configuration by its authenticated identity
// (ReportSenderCheck), so that its machine record is the registry's
// ResMgrMachine of the name its credential proved; anyone else is refused
// by the filter, logged, and the connection ends. The stream and machine are
// the connection's, not owned.
#pragma once

#include "fwork/InboundTransAction.h"
#include "net/PeerIdentity.h"
#include "ReportSenderCheck.h"
#include "ResMgrMachine.h"
#include "util/Debug.h"

class ScheddTransAction : public InboundTransAction {
 public:
  int commandFilter() override {
    return refuse_unless_configured_daemon(peer, machine, static_cast<int>(routeFlag() & 0xffffff));
  }

 protected:
  ResMgrMachine* senderMachine() { return dynamic_cast<ResMgrMachine*>(machine); }
};
