/*
 * Tallies interfaces per subnet in a map of trackers behind one lock. The operations that change
 * counts turn away uncountable subnets before locking, look the tracker up with find and adjust
 * the count that counter picks. Individual interfaces are not remembered, so the caller must name
 * the status an interface is currently counted under. Readers get copies and hold no pointer into
 * the map.
 */
#include "SubnetCounts.h"

#include <cstring>

#include "thread/LockTrace.h"
#include "util/Debug.h"

namespace {
constexpr DebugFlags kDump = D_TRANSACTION;
constexpr const char* kLockLabel = "_mapSubnetsLock";

// The count an interface of that status is in; null for a status that is
// counted in the total only.
int* counter(SubnetTracker& t, int status) {
  switch (status) {
    case HB_UNKNOWN:
      return &t._unknownInterfaces;
    case HB_UP:
      return &t._upInterfaces;
    case HB_DOWN:
      return &t._downInterfaces;
    default:
      return nullptr;
  }
}
}  // namespace

bool SubnetCounts::ByteOrder::operator()(const string& a, const string& b) const {
  return std::strcmp(a.c_str(), b.c_str()) < 0;
}

SubnetCounts::SubnetCounts() : _mapSubnetsLock(1, 0, Semaphore::SEM_DEFAULT), _regionDownSubnetList(0, 5) {}

bool SubnetCounts::countable(const char* subnet) {
  return subnet && *subnet && std::strcmp(subnet, "0.0.0.0") != 0;
}

// Uses find rather than operator[], so asking about an unknown subnet does not create a tracker
// for it.
SubnetTracker* SubnetCounts::find(const string& subnet) {
  auto it = _mapSubnets.find(subnet);
  return it == _mapSubnets.end() ? nullptr : &it->second;
}

int SubnetCounts::addInterfaceToSubnet(const char* subnet, int hbStatus) {
  if (!countable(subnet)) return -1;
  TracedLock g(_mapSubnetsLock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "addInterfaceToSubnet");
  SubnetTracker* t = find(subnet);
  if (!t) {
    t = &_mapSubnets[string(subnet)];
    t->_subnetId = subnet;
  }
  if (int* c = counter(*t, hbStatus)) ++*c;
  // Other statuses leave the flag alone: a subnet with 1 of 1 interfaces down that gains an
  // unknown one has 1 of 2 down and still shows down.
  if (hbStatus == HB_UP) t->_subnetUP = true;
  ++t->_totalInterfaces;
  return 1;
}

int SubnetCounts::removeInterfaceFromSubnet(const char* subnet, int hbStatus) {
  if (!countable(subnet)) return -1;
  TracedLock g(_mapSubnetsLock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__,
               "removeInterfaceFromSubnet");
  SubnetTracker* t = find(subnet);
  if (!t) {
    dprintfx(D_ALWAYS, "HB: Subnet %s was not found in subnet map\n", subnet);
    return 1;
  }
  // A status other than the one the interface was counted under would lower the wrong count while
  // the total still came out right.
  if (int* c = counter(*t, hbStatus)) --*c;
  --t->_totalInterfaces;
  return 1;
}

void SubnetCounts::interfaceStatusChangeOnSubnet(const string& subnet, HeartbeatStatus_t oldStatus,
                                                 HeartbeatStatus_t newStatus) {
  const char* fn = __PRETTY_FUNCTION__;
  if (!countable(subnet.c_str())) return;
  if (dprintf_flag_is_set(D_FULLDEBUG))
    dprintfx(D_TRANSACTION, "%s Adapter Status Change subnet(%s); old=%s; new=%s\n", fn, subnet.c_str(),
             heartbeatStatusName(oldStatus), heartbeatStatusName(newStatus));
  TracedLock g(_mapSubnetsLock, TracedLock::WRITE, fn, __LINE__, "interfaceStatusChangeOnSubnet");
  SubnetTracker* t = find(subnet);
  if (!t) {
    dprintfx(D_ALWAYS, "HB: interfaceStatusChangeOnSubnet(): Subnet %s was not found in subnet map\n",
             subnet.c_str());
    return;
  }
  // Equal old and new statuses cancel out here and leave the counts as they were.
  if (int* c = counter(*t, oldStatus)) --*c;
  if (int* c = counter(*t, newStatus)) ++*c;
  if (newStatus == HB_UP) t->_subnetUP = true;
  // Tested after both counts have moved, so this interface is included. Of two interfaces, the
  // first going down gives 1 of 2 and the subnet stays up; the second gives 2 of 2 and takes it
  // down.
  if (newStatus == HB_DOWN && t->_downInterfaces == t->_totalInterfaces) t->_subnetUP = false;
}

void SubnetCounts::dumpSubnets() {
  dprintfx(kDump, "HB:dump: ==========================================================\n");
  dprintfx(kDump, "HB:dump:     SUBNET       | UNKNOWN |    UP   |  DOWN   |    TOTAL \n");
  dprintfx(kDump, "HB:dump: ==========================================================\n");
  SimpleVector<string> down(0, 5);
  {
    TracedLock g(_mapSubnetsLock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "dumpSubnets");
    for (const auto& kv : _mapSubnets) {
      const SubnetTracker& t = kv.second;
      dprintfx(kDump, "HB:dump: %15s    %6d    %6d    %6d    %6d\n", t._subnetId.c_str(),
               t._unknownInterfaces, t._upInterfaces, t._downInterfaces, t._totalInterfaces);
    }
    // Copied together with the table rows under one lock, then printed after the lock is released.
    down = _regionDownSubnetList;
  }
  dprintfx(kDump, "HB:dump: ===========================================================\n");
  if (down.size() > 0) {
    dprintfx(kDump, "HB:dump: Following subnets of this region are DOWN:\n");
    for (int i = 0; i < down.size(); ++i) dprintfx(kDump, "HB:dump: %s\n", down[i].c_str());
  } else {
    dprintfx(kDump, "HB:dump: All subnets of this region are UP\n");
  }
}

bool SubnetCounts::tracker(const string& subnet, SubnetTracker& out) {
  TracedLock g(_mapSubnetsLock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kLockLabel);
  auto it = _mapSubnets.find(subnet);
  if (it == _mapSubnets.end()) return false;
  // Reached only when the subnet is known; otherwise out keeps whatever the caller had in it.
  out = it->second;
  return true;
}

std::vector<SubnetTracker> SubnetCounts::trackers() {
  TracedLock g(_mapSubnetsLock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kLockLabel);
  std::vector<SubnetTracker> all;
  for (const auto& kv : _mapSubnets) all.push_back(kv.second);
  return all;
}

SimpleVector<string> SubnetCounts::regionDownSubnetList() {
  TracedLock g(_mapSubnetsLock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kLockLabel);
  return _regionDownSubnetList;
}
