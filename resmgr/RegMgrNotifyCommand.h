// RegMgrNotifyCommand (RegMgrNotifyCmd 189): a region manager announces
// itself with its region object; nothing is answered. The sender must be a
// daemon of a machine of the cluster (InboundColTransAction).
//
// A request that does not hold a region object is logged and changes
// nothing. Otherwise the sender is marked as an active region manager
// (ACTIVE_REGION_MANAGER, its region-manager time stamp now, under its
// machine lock). The cluster here has no region objects (region stanzas
// are kept as text and travel without their keys, the name included), so
// the announced region is never one this resource manager defines: that is
// logged as the bad state it is, and no region or adapter changes. The
// received object is the transaction's and goes with it. Gives up the
// thread control.
#pragma once

#include "InboundColTransAction.h"
#include "util/String.h"

class RegMgrNotifyCommand : public InboundColTransAction {
 public:
  void set_thread_control() override;
  void do_command() override;

  // Marks m as an active region manager heard from at now. REQUIRES: m's
  // machine lock not held.
  static void markActive(ResMgrMachine* m, int now);

  // Kept as received; not used.
  string region;
};
