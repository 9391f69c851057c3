// RegMgrNotifyCommand (RegMgrNotifyCmd 189): a region manager announces
// itself with its region object (a CvRegion); nothing is answered. The
// sender must be a daemon of a machine of the cluster (InboundColTransAction).
//
// A request that does not hold a region object is logged and changes
// nothing. Otherwise the sender is marked as an active region manager
// (ACTIVE_REGION_MANAGER, its region-manager time stamp now, under its
// machine lock). When this resource manager defines the announced region
// (CvCluster::getRegion), that region takes the announced adapter heartbeat
// interval and retries and the sender as its active region manager; an
// undefined region is logged as the bad state it is and changes no region.
// For a defined region the adapters of its machines go back to HB_UNKNOWN
// (RegionAdapters::resetRegion): a region manager timed out had them marked
// HB_REGION_DOWN.
// The received object is the transaction's and goes with it. Gives up the
// thread control.
#pragma once

#include "InboundColTransAction.h"
#include "util/String.h"

class CvRegion;

class RegMgrNotifyCommand : public InboundColTransAction {
 public:
  void set_thread_control() override;
  void do_command() override;

  // Marks m as an active region manager heard from at now. REQUIRES: m's
  // machine lock not held.
  static void markActive(ResMgrMachine* m, int now);
  // Gives the cluster's region named as received what the announcement of
  // sender says; false (logged) when the cluster defines no such region.
  static bool applyToRegion(const CvRegion& received, const char* sender);

  // The announced region's name.
  string region;
};
