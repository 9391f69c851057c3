/*
 * Keeps the region's adapters in a tree keyed by address and keeps the per-subnet status counts in
 * step with it. Adding files a record and then counts it; removing uncounts it and then unfiles
 * it; a reset rewrites each status and moves its count. Code that already holds the tree's lock
 * uses the container's do_ calls, while the address lookup uses the plain find. The tree's lock
 * covers filing and counting together, so a count is changed under the same hold as the record it
 * describes.
 */
#include "AdapterStatusTree.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "RegMgrMachine.h"
#include "SubnetCounts.h"
#include "net/Subnet.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

namespace {
constexpr DebugFlags kDump = D_TRANSACTION;
// Serves both as the container's own label and as the name passed with each hold of its lock.
constexpr const char* kTreeLabel = "Adapter Status Path";
constexpr const char* kRecordLabel = "RegMgrAdapter";

// Heartbeat flow traces: written with D_FULLDEBUG on, under D_TRANSACTION.
bool flow_traced() {
  return dprintf_flag_is_set(D_FULLDEBUG) != 0;
}
}  // namespace

// The lambda supplies the sort key, so a record's address must not change while it is filed, or
// lookups would search the wrong place. The counts are held by reference and must outlive this
// object.
AdapterStatusTree::AdapterStatusTree(SubnetCounts& subnets)
    : adapterStatusPath([](RegMgrAdapter* a) { return a->address(); }, kTreeLabel), subnets_(subnets) {}

int AdapterStatusTree::addAdapterToStatusPath(RegMgrAdapter* adapter) {
  const char* fn = __PRETTY_FUNCTION__;
  string subnet = adapter->subnet();
  {
    // This hold ends with its block, before the tree's lock is requested. Keeping it longer would
    // invert the lock order, which puts the tree before a record. The status is set even if the
    // record is then refused as a duplicate.
    TracedLock r(adapter->lock, TracedLock::WRITE, fn, __LINE__, kRecordLabel);
    adapter->setAdapterHeartbeatStatusValue(HB_UNKNOWN);
  }
  TracedLock g(adapterStatusPath.lock, TracedLock::WRITE, fn, __LINE__, kTreeLabel);
  // Counted only once filed: a refused duplicate leaves the counts alone.
  if (!adapterStatusPath.do_enqueue(adapter)) return 0;
  // A record with no subnet text is still filed, just not counted; removal and reset make the same
  // test.
  if (!subnet.empty()) subnets_.addInterfaceToSubnet(subnet.c_str(), HB_UNKNOWN);
  if (flow_traced())
    dprintfx(D_TRANSACTION,
             "HB: %s: %s added to subnet; Config state is %s; Heartbeat status is %s; Enqueuing to adapter "
             "status path\n",
             fn, adapter->address().c_str(), CvAdapter::adapterStatusName(adapter->adapterConfigStateValue()),
             heartbeatStatusName(adapter->adapterHeartbeatStatusValue()));
  return 1;
}

int AdapterStatusTree::removeAdapterFromStatusPath(const char* address, SocketFamily family) {
  const char* fn = __PRETTY_FUNCTION__;
  string key(address);
  {
    // The adopted reference lives only until this block closes, so it is gone before the dequeue
    // below and does not keep the record alive past it.
    auto found = Ref<RegMgrAdapter>::adopt(adapterStatusPath.do_find(key), fn);
    if (!found) return 0;
    // The write hold of the tree keeps every status change out meanwhile.
    int status = found->adapterHeartbeatStatusValue();
    // The family selects which address and netmask pair the subnet is worked out from. This has to
    // happen while the record is still at hand, before it leaves the tree.
    string subnet =
        subnetText(found->interfaceAddress(family).c_str(), found->interfaceNetmask(family).c_str(), family);
    if (!subnet.empty()) subnets_.removeInterfaceFromSubnet(subnet.c_str(), status);
    if (flow_traced())
      dprintfx(D_TRANSACTION,
               "HB: %s: %s removed from subnet; Config state is %s; Heartbeat status is %s; Dequeuing from "
               "adapter status path\n",
               fn, found->address().c_str(), CvAdapter::adapterStatusName(found->adapterConfigStateValue()),
               heartbeatStatusName(status));
  }
  if (!adapterStatusPath.do_dequeue(key)) {
    dprintfx(D_ALWAYS, "HB: %s: Adapter %s was not found in status tree\n", fn, address);
    return 0;
  }
  return 1;
}

void AdapterStatusTree::removeAllAdaptersOfMachine(RegMgrMachine* m) {
  const char* fn = __PRETTY_FUNCTION__;
  // One write hold spans both passes, so no adapter can be filed or removed between collecting and
  // removing.
  TracedLock g(adapterStatusPath.lock, TracedLock::WRITE, fn, __LINE__, kTreeLabel);
  // Removing during the walk would change the tree under it, so matches are collected first. With
  // three records of which two belong to m, the list gets two pairs and the third record stays.
  // The addresses are copies, so they stay valid after their records go.
  std::vector<std::pair<string, SocketFamily>> of_machine;
  adapterStatusPath.do_walk([&](RegMgrAdapter* a) {
    if (a->machine() == m) of_machine.emplace_back(a->address(), a->family());
  });
  for (const auto& [address, family] : of_machine) removeAdapterFromStatusPath(address.c_str(), family);
}

void AdapterStatusTree::resetAllAdaptersHeartbeatStatus() {
  const char* fn = __PRETTY_FUNCTION__;
  // Reading is enough because no record is added or removed; each status write is covered by that
  // record's own lock.
  TracedLock g(adapterStatusPath.lock, TracedLock::READ, fn, __LINE__, kTreeLabel);
  adapterStatusPath.do_walk([&](RegMgrAdapter* a) {
    TracedLock r(a->lock, TracedLock::WRITE, fn, __LINE__, kRecordLabel);
    int old = a->adapterHeartbeatStatusValue();
    // Leaves only the lambda, so the walk goes on to the next record. An already unknown record
    // has no count to move.
    if (old == HB_UNKNOWN) return;
    a->setAdapterHeartbeatStatusValue(HB_UNKNOWN);
    // The count follows the record, so that the subnet table agrees with
    // the tree after a reset.
    string subnet = a->subnet();
    if (!subnet.empty())
      subnets_.interfaceStatusChangeOnSubnet(subnet, static_cast<HeartbeatStatus_t>(old), HB_UNKNOWN);
  });
}

Ref<RegMgrAdapter> AdapterStatusTree::findAdapterByIpAddress(const char* address) {
  dprintfx(D_FULLDEBUG, "HB: Locating adapter %s in status tree\n", address);
  // The returned reference keeps the record usable even if it is removed from the tree afterwards.
  return Ref<RegMgrAdapter>::adopt(adapterStatusPath.find(string(address)), __PRETTY_FUNCTION__);
}

void AdapterStatusTree::dumpAdapterStatusPath() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(kDump, "HB:dump :=================================\n");
  dprintfx(kDump, "HB:dump: ADAPTER STATUS TREE DUMP\n");
  dprintfx(kDump, "HB:dump: =================================\n");
  {
    TracedLock g(adapterStatusPath.lock, TracedLock::READ, fn, __LINE__, kTreeLabel);
    if (adapterStatusPath.do_count() == 0) {
      // Ends the hold early, as the remaining lines read nothing from the tree.
      g.release();
      dprintfx(kDump, "HB:dump: No adapters were found in the status path at this time\n");
      dprintfx(kDump, "HB:dump: =================================\n");
      return;
    }
    adapterStatusPath.do_walk([&](RegMgrAdapter* a) {
      dprintfx(kDump, "HB:dump: >>>>>>>>>>>>>>>>>>>>>>>>>>\n");
      {
        TracedLock r(a->lock, TracedLock::READ, fn, __LINE__, kRecordLabel);
        time_t last = a->lastHeartbeatTime();
        char when[64];
        // ctime_r yields null when the time cannot be expressed as a calendar date; the raw number
        // is printed instead, with a newline added to match the one ctime_r writes.
        if (!ctime_r(&last, when)) snprintf(when, sizeof when, "%ld\n", static_cast<long>(last));
        RegMgrMachine* m = a->machine();
        dprintfx(kDump, "HB:dump: \tAdapter name      : %s\n", a->adapterName().c_str());
        dprintfx(kDump, "HB:dump: \tInterface name    : %s\n", a->interfaceName().c_str());
        dprintfx(kDump, "HB:dump: \tIP Address        : %s\n", a->interfaceAddressIpv4().c_str());
        dprintfx(kDump, "HB:dump: \tNetmask           : %s\n", a->interfaceNetmaskIpv4().c_str());
        dprintfx(kDump, "HB:dump: \tIPv6 Address      : %s\n", a->interfaceAddressIpv6().c_str());
        dprintfx(kDump, "HB:dump: \tNetmask v6        : %s\n", a->interfaceNetmaskIpv6().c_str());
        dprintfx(kDump, "HB:dump: \tConfig State      : %s\n",
                 CvAdapter::adapterStatusName(a->adapterConfigStateValue()));
        dprintfx(kDump, "HB:dump: \tConnection State  : %s\n",
                 CvAdapter::adapterStatusName(a->adapterConnectionStateValue()));
        dprintfx(kDump, "HB:dump: \tHeartbeat Status  : %s\n",
                 heartbeatStatusName(a->adapterHeartbeatStatusValue()));
        // The format has no newline because the time text already ends in one.
        dprintfx(kDump, "HB:dump: \tLast Heartbeat at : %s", when);
        dprintfx(kDump, "HB:dump: \tMissed count      : %d\n", a->missedCount());
        // A record without a machine prints an empty name here and the unknown status below.
        dprintfx(kDump, "HB:dump: \tMachine           : %s\n", m ? m->name() : "");
        dprintfx(kDump, "HB:dump: \tMachine Status    : %s\n",
                 machineHeartbeatStatusName(m ? m->machineHeartbeatStatusValue() : HB_UNKNOWN));
      }
      dprintfx(kDump, "HB:dump: <<<<<<<<<<<<<<<<<<<<<<<<<<\n");
    });
  }
  dprintfx(kDump, "HB:dump: =================================\n");
}
