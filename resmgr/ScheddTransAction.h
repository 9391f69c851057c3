// ScheddTransAction is the base of the resource manager's handlers for what
// scheduling daemons send (19, 22, 24, 203): the sender must be a cluster
// daemon by its authenticated identity, so that its machine record is the
// registry's ResMgrMachine of the name its credential proved; anyone else is
// refused by the filter and the connection ends. The stream and machine are
// the connection's, not owned.
#pragma once

#include "fwork/InboundTransAction.h"
#include "fwork/PeerIdentity.h"
#include "resmgr/ResMgrMachine.h"
#include "util/Debug.h"

class ScheddTransAction : public InboundTransAction {
 public:
  int commandFilter() override {
    if (peer && peer->authenticated && peer->cluster_daemon && senderMachine()) return 0;
    dprintfx(D_ALWAYS, "%s: refusing transaction %u from %s: the sender is not a cluster daemon.\n",
             dprintf_command(), routeFlag() & 0xffffff, machine ? machine->name() : "an unknown peer");
    return 1;
  }

 protected:
  ResMgrMachine* senderMachine() { return dynamic_cast<ResMgrMachine*>(machine); }
};
