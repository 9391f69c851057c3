// The notices a master receives that a machine holds a manager role
// (CMnotifyCommandIn 67, RESDnotifyCommandIn 193, RegMgrnotifyCommandIn
// 189), over one base:
// - from this machine (the peer machine names this host): the role's own
//   daemon announcing itself; no body is read, and the announcement
//   (ManagerNotices::announce) tells the cluster, under the transaction's
//   shared Configuration hold. Only a cluster daemon of this machine may
//   start it (refuse_unless_local_daemon).
// - from another machine: a master forwarding the notice; one string, the
//   new manager. The shared hold is traded for an exclusive one around the
//   role's notify (which switches, tells the local daemons and forwards on)
//   and traded back. Only a candidate master of a role that forwards this
//   notice may send it (refuse_unless_candidate_master): 67 from the
//   central-manager, resource-manager or region-manager candidates, 193
//   from the resource-manager or region-manager candidates, 189 from the
//   region-manager candidates.
// The region-manager notice is taken only when the named machine (or, from
// this machine, this machine) may manage this machine's region.
// Refusals and unreadable names are logged and dropped; nothing is
// answered. Run on a transaction thread holding the Configuration lock
// shared.
#pragma once

#include "RoleKind.h"
#include "fwork/InboundTransAction.h"
#include "util/String.h"

class Master;

class NoticeCommandIn : public InboundTransAction {
 public:
  explicit NoticeCommandIn(RoleKind kind) : kind_(kind) {}
  int commandFilter() override;
  void do_command() override;

  // Whether the peer machine is this machine.
  bool fromThisMachine();

 protected:
  const RoleKind kind_;
  string manager_;

 private:
  void regionNotice(Master& m, bool local);
};
