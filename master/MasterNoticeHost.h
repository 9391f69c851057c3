// MasterNoticeHost: the master as its manager notices (ManagerNotices) see
// it. The sets come from the cluster configuration: the role lists and this
// machine's places in them (the roles'), the cluster's machine list (its
// machine list, or, when it gives none, the machines of the machine
// stanzas) with each machine's region, and the regions those machines name
// with their stanzas' region_mgr_list. The notices go on MasterQueues
// (other masters, this machine's execution and scheduling daemons and
// region manager) and the framework's resource manager queue.
// REQUIRES what ManagerNotices requires (the Configuration lock held by the
// caller); holdDaemonRecords takes daemon_list_lock shared.
#pragma once

#include "ManagerNotices.h"

class Master;

class MasterNoticeHost : public NoticeHost {
 public:
  explicit MasterNoticeHost(Master& m) : master_(m) {}

  NoticeFanOut::Input fanOutInput() override;
  bool sameMachine(const std::string& a, const std::string& b) override;
  std::string lastKnown(RoleKind k) override;
  int roleState(RoleKind k) override;
  bool runsHere(Local d) override;
  void holdDaemonRecords(bool hold) override;
  int queueMasterOf(const std::string& host, NoticeCommandOut* t) override;
  int queueLocal(Local d, NoticeCommandOut* t) override;
  bool simulator() override;
  int startThread(void (*entry)(void*, void*), void* a, void* b, const char* name) override;

 private:
  Master& master_;
};
