// SubnetCounts keeps, per subnet of the region's monitored interfaces, how
// many interfaces are counted on it by heartbeat status (a SubnetTracker per
// subnet text, in byte order of the text), whether the subnet is up, and the
// list of the region's down subnets that the heartbeat status management
// rebuilds from the trackers.
//
// A tracker is made by the first interface counted on its subnet (all counts
// 0, up) and stays for the life of the daemon. A subnet goes down when its
// last counted interface goes HB_DOWN (all its counted interfaces down at that
// moment) and comes up again when any of them comes back HB_UP; adding or
// removing interfaces alone never takes a subnet down.
//
// Results: addInterfaceToSubnet and removeInterfaceFromSubnet answer 1, or
// -1 for a null, empty or "0.0.0.0" subnet (nothing counted); a subnet
// missing from the map is logged and ignored.
// Thread-safe: every operation takes _mapSubnetsLock itself, the innermost
// lock of the heartbeat code (nothing is taken under it).
#pragma once

#include <map>
#include <vector>

#include "config/HeartbeatStatus.h"
#include "thread/Semaphore.h"
#include "util/SimpleVector.h"
#include "util/String.h"

struct SubnetTracker {
  string _subnetId;
  int _totalInterfaces = 0;
  int _unknownInterfaces = 0;
  int _upInterfaces = 0;
  int _downInterfaces = 0;
  bool _subnetUP = true;
};

class SubnetCounts {
 public:
  SubnetCounts();
  SubnetCounts(const SubnetCounts&) = delete;
  SubnetCounts& operator=(const SubnetCounts&) = delete;

  // Counts one interface of status hbStatus on subnet (an HB_UP one brings
  // the subnet up); a status other than HB_UNKNOWN, HB_UP and HB_DOWN
  // counts in the total only.
  int addInterfaceToSubnet(const char* subnet, int hbStatus) EXCLUDES(_mapSubnetsLock);
  // Uncounts one interface of status hbStatus; the subnet's up state and
  // its tracker stay.
  int removeInterfaceFromSubnet(const char* subnet, int hbStatus) EXCLUDES(_mapSubnetsLock);
  // Moves one interface from the count of oldStatus to that of newStatus
  // and decides whether the subnet is up; the total is unchanged. An empty
  // or "0.0.0.0" subnet changes nothing.
  void interfaceStatusChangeOnSubnet(const string& subnet, HeartbeatStatus_t oldStatus,
                                     HeartbeatStatus_t newStatus) EXCLUDES(_mapSubnetsLock);
  // Logs the table and the down list (D_TRANSACTION).
  void dumpSubnets() EXCLUDES(_mapSubnetsLock);

  // A copy of the subnet's tracker; false when there is none.
  bool tracker(const string& subnet, SubnetTracker& out) EXCLUDES(_mapSubnetsLock);
  // Copies of every tracker, in map order.
  std::vector<SubnetTracker> trackers() EXCLUDES(_mapSubnetsLock);
  // A copy of the region's down subnets.
  SimpleVector<string> regionDownSubnetList() EXCLUDES(_mapSubnetsLock);

  Semaphore _mapSubnetsLock;

 private:
  struct ByteOrder {
    bool operator()(const string& a, const string& b) const;
  };
  static bool countable(const char* subnet);
  SubnetTracker* find(const string& subnet) REQUIRES(_mapSubnetsLock);

  std::map<string, SubnetTracker, ByteOrder> _mapSubnets GUARDED_BY(_mapSubnetsLock);
  SimpleVector<string> _regionDownSubnetList GUARDED_BY(_mapSubnetsLock);
};
