// RegionAdapters sets the heartbeat status of the adapters of a region's
// machines as the region's manager comes and goes: when the resource manager
// finds no active region manager for a region ("None"), the adapters of its
// machines are unreachable (HB_REGION_DOWN); when a region manager announces
// itself, its region's adapters are unknown again (HB_UNKNOWN) until its
// heartbeats say otherwise. Either way only adapters with an address in the
// cluster's internal daemon socket family are touched, and each adapter's
// connection state is evaluated again.
//
// Both walk the machine registry (a snapshot, references released before
// they return) and take one machine lock at a time: a machine's lock shared
// to read its region, then exclusive to change its adapters, and a region's
// lock alone in between. REQUIRES: no machine lock held. Thread-safe.
#pragma once

#include <vector>

#include "net/SocketTypes.h"
#include "util/String.h"

class ResMgrMachine;

namespace RegionAdapters {

// Marks HB_REGION_DOWN the adapters (with an address for family, not already
// so marked) of every machine of the configuration whose region's active
// region manager is "None". Answers those machines, each with one
// reference for the caller, whether or not one of its adapters changed. A
// machine whose region the cluster does not define is logged and skipped.
std::vector<ResMgrMachine*> markRegionDown(SocketFamily family);

// Sets HB_UNKNOWN on the adapters (with an address and a netmask for family)
// of every machine of the configuration in region. Answers how many
// machines of the region were walked.
int resetRegion(const string& region, SocketFamily family);

// The socket family of the adapter addresses: the cluster's internal daemon
// socket family, IPv4 without a cluster.
SocketFamily family();

}  // namespace RegionAdapters
