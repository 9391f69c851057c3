// ManagerNotices: who the master tells of a new manager, and how. A notice
// names the manager of a role (CMnotifyCmd 67, RESDnotifyCmd 193,
// RegMgrNotifyCmd 189) and goes
// - to the daemons of this machine (sendLocal);
// - when the role's own daemon announced itself here (announce): to the
//   masters of the role's lower-ranked candidates and, through the tree of
//   masters (the resource manager's holder to every region's manager
//   candidates, each region's holder to its machines), or directly when a
//   master it relies on is older than the forwarding protocol, to every
//   machine of the cluster;
// - when a master that holds another role learns of a switch (forward):
//   on down its part of the tree.
// Notices are only queued: no call waits on the network, except announce,
// which waits for the measure of the resource-manager candidates' oldest
// version (a countdown released by the notices after their last try).
//
// Locking: sendLocal takes daemon_list_lock shared; announce REQUIRES the
// Configuration lock shared, forward REQUIRES it exclusive (it runs inside
// the role's notify). The oldest version is guarded by its own lock,
// taken alone. Region forwarding runs on threads of its own, each holding
// what it uses. Failures are logged; nothing is answered to a sender.
#pragma once

#include "RoleKind.h"

class Master;

class ManagerNotices {
 public:
  explicit ManagerNotices(Master& m);
  ManagerNotices(const ManagerNotices&) = delete;
  ManagerNotices& operator=(const ManagerNotices&) = delete;

  void sendLocal(RoleKind k);
  void announce(RoleKind k);
  void forward(RoleKind k);

  // The oldest protocol version measured among the resource-manager
  // candidates' masters, -1 when not measured; lowered only (-1 changes
  // nothing).
  int oldestRESDVersion();
  void oldestRESDVersion(int v);

 private:
  Master& master_;
};
