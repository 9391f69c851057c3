// InboundColTransAction is the base of the region manager's handlers for
// what the execution daemons of its region send (20, 27, 249): the sender
// must be a daemon of a machine of the configuration by its authenticated
// identity (refuse_unless_configured_daemon), so that its machine is the
// registry's RegMgrMachine of the host its credential proved; anyone else is
// refused by the filter, logged, and the connection ends. A transaction that passes
// waits until nobody holds its machine's record lock, so that it starts only
// after work on that machine has ended. The stream and machine are the
// connection's, not owned.
#pragma once

#include "RegMgrMachine.h"
#include "fwork/InboundTransAction.h"
#include "fwork/PeerTrust.h"
#include "thread/LockTrace.h"

class InboundColTransAction : public InboundTransAction {
 public:
  int commandFilter() override {
    if (refuse_unless_configured_daemon(peer, machine, static_cast<int>(routeFlag() & 0xffffff))) return 1;
    RegMgrMachine* m = senderMachine();
    if (!m) return 1;
    string label = string::format("lock for machine %s", m->name());
    TracedLock g(m->recordLock(), TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, label.c_str());
    return 0;
  }

 protected:
  RegMgrMachine* senderMachine() { return dynamic_cast<RegMgrMachine*>(machine); }
};
