// InboundColTransAction is the base of the resource manager's handlers for
// what execution daemons send about their machines (20): the sender must be
// a cluster daemon by its authenticated identity, so that its machine is the
// registry's ResMgrMachine of the host its credential proved; anyone else is
// refused by the filter, logged, and the connection ends. A transaction that
// passes marks its machine as having spoken to this resource manager (the
// contacted bit, under the machine lock). The stream and machine are the
// connection's, not owned.
#pragma once

#include "fwork/InboundTransAction.h"
#include "fwork/PeerIdentity.h"
#include "resmgr/ResMgrMachine.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

class InboundColTransAction : public InboundTransAction {
 public:
  int commandFilter() override {
    ResMgrMachine* m = senderMachine();
    if (!(peer && peer->authenticated && peer->cluster_daemon && m)) {
      dprintfx(D_ALWAYS, "%s: refusing transaction %u from %s: the sender is not a cluster daemon.\n",
               dprintf_command(), routeFlag() & 0xffffff, machine ? machine->name() : "an unknown peer");
      return 1;
    }
    string label = string::format("lock for machine %s", m->name());
    traced_lock_write(m->recordLock(), __PRETTY_FUNCTION__, __LINE__, label.c_str());
    m->setFlag(ResMgrMachine::CONTACTED);
    traced_unlock(m->recordLock(), __PRETTY_FUNCTION__, __LINE__, label.c_str());
    return 0;
  }

 protected:
  ResMgrMachine* senderMachine() { return dynamic_cast<ResMgrMachine*>(machine); }
};
