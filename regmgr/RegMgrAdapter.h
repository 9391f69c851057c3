// RegMgrAdapter is the region manager's record of one monitored interface of
// an execution daemon's machine: a copy of the interface's adapter data
// (names, addresses and netmasks of both families, states, heartbeat status)
// taken when the record is made, the machine the interface belongs to, and
// what the heartbeat code keeps per interface: the time of the last
// heartbeat (or of the record's making) and the heartbeat intervals missed
// since then. The record is filed in the adapter status tree
// (AdapterStatusTree) under its address in the family it was made for.
//
// Locking: `lock` ("RegMgrAdapter" in traces) guards the heartbeat status,
// the last heartbeat time and the missed count; the copied names, addresses
// and netmasks never change after the making. Lock order: a machine's lock,
// then the tree's lock, then a record's lock.
// Ownership: reference counted ("+REF(RegMgrAdapter)" traces under
// D_REFCOUNT); made with no reference: hold it through a Ref. The record
// holds one reference on its machine for its whole life. A count below zero
// aborts the process.
#pragma once

#include <ctime>

#include "RegMgrMachine.h"
#include "config/CvAdapter.h"
#include "net/SocketTypes.h"
#include "thread/Semaphore.h"
#include "util/Ref.h"

class RegMgrAdapter : public CvAdapter {
 public:
  // A copy of interface of machine m, keyed by its address in family;
  // _lastHeartbeatTime is now and _missedCount 0.
  RegMgrAdapter(const CvAdapter& interface, RegMgrMachine* m, SocketFamily family);
  ~RegMgrAdapter() override;

  int get_ref(const char* label) override;
  int rel_ref(const char* label) override;

  SocketFamily family() const { return family_; }
  // The address and netmask in the record's family (its key in the tree).
  const string& address() const { return interfaceAddress(family_); }
  const string& netmask() const { return interfaceNetmask(family_); }
  // The subnet of the address and netmask, "" when none can be formed.
  string subnet() const;
  RegMgrMachine* machine() const { return machine_.get(); }

  time_t lastHeartbeatTime() const REQUIRES_SHARED(lock) { return _lastHeartbeatTime; }
  void setLastHeartbeatTime(time_t t) REQUIRES(lock) { _lastHeartbeatTime = t; }
  int missedCount() const REQUIRES_SHARED(lock) { return _missedCount; }
  void setMissedCount(int n) REQUIRES(lock) { _missedCount = n; }

  Semaphore lock;

 private:
  SocketFamily family_;
  Ref<RegMgrMachine> machine_;
  time_t _lastHeartbeatTime GUARDED_BY(lock);
  int _missedCount GUARDED_BY(lock) = 0;
};
