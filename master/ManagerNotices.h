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
// The sets of machines are NoticeFanOut's; the notices NoticeCommandOut's.
// Notices are only queued: no call waits on the network, except announce
// (and a region's forwarding thread), which waits for the measure of the
// oldest version of the masters it relies on (a countdown released by the
// notices after their last try). The versions are measured once per master
// life and only ever lowered.
//
// NoticeHost is what the notices need of the master: the configuration's
// sets, the roles' last known managers and states, the daemon records, the
// queues and the region threads. Master's own (MasterNoticeHost) is made by
// the Master constructor form; tests give their own.
//
// Locking: sendLocal takes daemon_list_lock shared (through the host);
// announce REQUIRES the Configuration lock shared, forward REQUIRES it
// exclusive (it runs inside the role's notify). The oldest version has a
// lock of its own, taken alone. A region's forwarding runs on a thread of
// its own with a copy of the sets it needs and a hold on its region, and
// takes no Configuration lock. Failures are logged; nothing is answered to
// a sender.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "NoticeFanOut.h"
#include "RoleKind.h"

class Master;
class NoticeCommandOut;
class RegionView;
class VersionMeasure;

class NoticeHost {
 public:
  enum Local { kStartd, kSchedd, kResourceManager, kRegionManager };

  virtual ~NoticeHost() = default;
  // The sets' input as the configuration gives it now (the roles' lists
  // and this machine's places, the machines and regions).
  virtual NoticeFanOut::Input fanOutInput() = 0;
  virtual bool sameMachine(const std::string& a, const std::string& b) = 0;
  virtual std::string lastKnown(RoleKind k) = 0;
  virtual int roleState(RoleKind k) = 0;
  // Whether the daemon's record exists on this machine (d: kStartd ...).
  // Called with the daemon records' lock held shared (holdDaemonRecords).
  virtual bool runsHere(Local d) = 0;
  virtual void holdDaemonRecords(bool hold) = 0;
  // Queue t (1 when queued: the queue owns it; 0: t left to the caller).
  virtual int queueMasterOf(const std::string& host, NoticeCommandOut* t) = 0;
  virtual int queueLocal(Local d, NoticeCommandOut* t) = 0;
  // CV_SIMULATOR is "1": announcements tell only the local daemons and the
  // role's candidates.
  virtual bool simulator() = 0;
  // Thread::start(entry, a, b) with the default attributes; its result.
  virtual int startThread(void (*entry)(void*, void*), void* a, void* b, const char* name) = 0;
};

class ManagerNotices {
 public:
  explicit ManagerNotices(Master& m);
  explicit ManagerNotices(NoticeHost& host);
  ~ManagerNotices();
  ManagerNotices(const ManagerNotices&) = delete;
  ManagerNotices& operator=(const ManagerNotices&) = delete;

  void sendLocal(RoleKind k);
  void announce(RoleKind k);
  void forward(RoleKind k);
  // One notice of the role naming manager to the master of host (a role's
  // answer to a request: RoleHost::sendRoleNotice).
  void tellMaster(RoleKind k, const std::string& host, const std::string& manager);

  // The oldest protocol version measured among the resource-manager
  // candidates' masters, -1 when not measured; lowered only (-1 changes
  // nothing).
  int oldestRESDVersion();
  void oldestRESDVersion(int v);
  // A region's oldest region-manager version (-1: not measured).
  int oldestRegMgrVersion(const std::string& region);

  // This machine's region (empty: none), and whether the machine named may
  // manage the region (it is on the region's region-manager list).
  std::string myRegion();
  bool mayManageRegion(const std::string& region, const std::string& name);

  // The protocol version from which masters forward notices, and the one
  // a measure without other masters takes.
  static constexpr int kForwardingVersion = 220;
  static constexpr int kOwnVersion = 230;

 private:
  struct RegionJob;

  NoticeFanOut fanOut();
  void announceCM();
  void announceRESD();
  void announceRegMgr();
  void toAllRegions(const NoticeFanOut& f, bool cm_notice);
  static void regionEntry(void* self, void* job);
  void regionForward(RegionJob& job);
  // Notices of class T with the role's last known manager to the masters
  // of hosts, with the debug line text ("%s" host, "%s" manager).
  template <class T>
  void toMasters(const NoticeFanOut::Names& hosts, const std::string& manager, const char* text);
  void queueMaster(const std::string& host, NoticeCommandOut* t);
  void queueLocal(NoticeHost::Local d, NoticeCommandOut* t);
  std::shared_ptr<RegionView> region(const std::string& name);

  std::unique_ptr<NoticeHost> own_host_;
  NoticeHost& host_;
  std::shared_ptr<VersionMeasure> oldest_resd_;
  std::mutex regions_lock_;
  std::map<std::string, std::shared_ptr<RegionView>> regions_;
};
