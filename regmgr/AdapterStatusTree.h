// AdapterStatusTree is the region manager's adapter status tree: one
// RegMgrAdapter per monitored interface of the region's execution-daemon
// machines, filed under its address text in byte order of the text (at most
// one record per address), with every record counted on its subnet in the
// daemon's SubnetCounts under its current heartbeat status. Records enter
// the tree counted as HB_UNKNOWN; whoever changes a record's status moves its
// count with SubnetCounts::interfaceStatusChangeOnSubnet, so that the counts
// always agree with the records in the tree.
//
// Locking: adapterStatusPath.lock ("Adapter Status Path") guards the tree's
// shape; it is taken for writing to add and remove records and for reading
// by walks and lookups that change only record fields (each record's own
// lock guards those). Lock order: a machine's lock, the tree's lock, a
// record's lock, then the subnet counts' lock. The operations take the
// tree's lock themselves, except removeAdapterFromStatusPath (REQUIRES).
// Ownership: the tree holds one reference on each record it contains;
// findAdapterByIpAddress hands the caller a reference of its own.
#pragma once

#include "RegMgrAdapter.h"
#include "thread/BTreeManager.h"
#include "util/Ref.h"

class RegMgrMachine;
class SubnetCounts;

class AdapterStatusTree {
 public:
  explicit AdapterStatusTree(SubnetCounts& subnets);
  AdapterStatusTree(const AdapterStatusTree&) = delete;
  AdapterStatusTree& operator=(const AdapterStatusTree&) = delete;

  // Sets the record HB_UNKNOWN and files it: 1, with the record counted on
  // its subnet (when it has one) and a reference taken for the tree; 0 when
  // a record of that address is already filed (nothing counted; the caller
  // discards its record).
  int addAdapterToStatusPath(RegMgrAdapter* adapter) EXCLUDES(adapterStatusPath.lock);
  // Uncounts the record of address (its subnet in family, under its current
  // status) and removes it: 1, or 0 when there is none. The record goes when
  // no other reference is held.
  int removeAdapterFromStatusPath(const char* address, SocketFamily family) REQUIRES(adapterStatusPath.lock);
  // Removes every record of machine m.
  void removeAllAdaptersOfMachine(RegMgrMachine* m) EXCLUDES(adapterStatusPath.lock);
  // Sets every record HB_UNKNOWN and moves its count to unknown.
  void resetAllAdaptersHeartbeatStatus() EXCLUDES(adapterStatusPath.lock);
  // The record of address, or null.
  Ref<RegMgrAdapter> findAdapterByIpAddress(const char* address) EXCLUDES(adapterStatusPath.lock);
  // Logs every record in key order (D_TRANSACTION).
  void dumpAdapterStatusPath() EXCLUDES(adapterStatusPath.lock);

  BTreeManager<RegMgrAdapter, string> adapterStatusPath;

 private:
  SubnetCounts& subnets_;
};
