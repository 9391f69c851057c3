// InboundColTransAction is the base of the resource manager's handlers for
// what execution daemons and region managers send about machines or ask
// for (20, 27, 120, 189, 206, 208, 249): the sender must be a daemon of a machine of the
// configuration by its authenticated identity (ReportSenderCheck), so that
// its machine is the registry's ResMgrMachine of the host its credential
// proved; anyone else is refused by the filter, logged, and the connection
// ends. A transaction that passes marks its machine as having spoken to this
// resource manager (the contacted bit, under the machine lock). The stream
// and machine are the connection's, not owned.
//
// The reports come as one opaque datum that holds encoded machine records;
// receiveDatum reads it, and a record that names another machine than the
// sender's is refused through refusesOtherMachine (InboundTransAction).
#pragma once

#include <string>

#include "fwork/InboundTransAction.h"
#include "net/PeerIdentity.h"
#include "ReportSenderCheck.h"
#include "ResMgrMachine.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

class CvStream;

class InboundColTransAction : public InboundTransAction {
 public:
  int commandFilter() override {
    if (refuse_unless_configured_daemon(peer, machine, static_cast<int>(routeFlag() & 0xffffff))) return 1;
    ResMgrMachine* m = senderMachine();
    if (!m) return 1;
    string label = string::format("lock for machine %s", m->name());
    TracedLock g(m->recordLock(), TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, label.c_str());
    m->setFlag(ResMgrMachine::CONTACTED);
    return 0;
  }

 protected:
  ResMgrMachine* senderMachine() { return dynamic_cast<ResMgrMachine*>(machine); }
  // The filter of what only an active region manager may send: this
  // filter's checks, then the sender's record must be marked an active
  // region manager. A refusal is logged; answers 1 when refused.
  int refuseUnlessActiveRegionManager();
};
