#include "ManagerNotices.h"

#include <utility>

#include "CMnotifyRESDOut.h"
#include "CMnotifyRegMgrOut.h"
#include "CMnotifyStreamCommandOut.h"
#include "MasterNoticeHost.h"
#include "NoticeCommandOut.h"
#include "RESDnotifyRegMgrOut.h"
#include "RESDnotifyStreamCommandOut.h"
#include "RegMgrnotifyStreamCommandOut.h"
#include "RegionView.h"
#include "fwork/ConfigHold.h"
#include "util/Debug.h"

namespace {
const char* const kThatCM = "Notifying %s, that central manager is %s\n";
const char* const kThatRESD = "Notifying %s, that resource manager is %s\n";
const char* const kThatRegMgr = "Notifying %s, that region manager is %s\n";

std::string joined(const NoticeFanOut::Names& names, bool lead) {
  std::string out;
  for (const std::string& n : names) {
    if (lead || !out.empty()) out += ",";
    out += n;
  }
  return out;
}
}  // namespace

struct ManagerNotices::RegionJob {
  NoticeFanOut fan;
  std::shared_ptr<RegionView> region;
  std::string manager;
  bool cm_notice;
};

ManagerNotices::ManagerNotices(Master& m)
    : own_host_(new MasterNoticeHost(m)),
      host_(*own_host_),
      oldest_resd_(std::make_shared<VersionMeasure>()) {}

ManagerNotices::ManagerNotices(NoticeHost& host)
    : host_(host), oldest_resd_(std::make_shared<VersionMeasure>()) {}

ManagerNotices::~ManagerNotices() = default;

int ManagerNotices::oldestRESDVersion() {
  return oldest_resd_->value();
}

void ManagerNotices::oldestRESDVersion(int v) {
  oldest_resd_->lower(v);
}

int ManagerNotices::oldestRegMgrVersion(const std::string& name) {
  return region(name)->version()->value();
}

std::string ManagerNotices::myRegion() {
  return host_.fanOutInput().my_region;
}

bool ManagerNotices::mayManageRegion(const std::string& name, const std::string& machine) {
  if (name.empty()) return false;
  NoticeFanOut f = fanOut();
  return f.contains(f.regmgrNodes(name), machine);
}

NoticeFanOut ManagerNotices::fanOut() {
  NoticeHost* h = &host_;
  return NoticeFanOut(host_.fanOutInput(),
                      [h](const std::string& a, const std::string& b) { return h->sameMachine(a, b); });
}

std::shared_ptr<RegionView> ManagerNotices::region(const std::string& name) {
  std::lock_guard<std::mutex> g(regions_lock_);
  std::shared_ptr<RegionView>& r = regions_[name];
  if (!r) r = std::make_shared<RegionView>(name);
  return r;
}

void ManagerNotices::queueMaster(const std::string& host, NoticeCommandOut* t) {
  // The queue takes its own reference; without a queue this one drops it
  // (and its countdown hold).
  t->get_ref(nullptr);
  if (!host_.queueMasterOf(host, t))
    dprintfx(D_FULLDEBUG, "%s: no queue to the master of %s; notice %d not sent.\n", __PRETTY_FUNCTION__,
             host.c_str(), t->command());
  t->rel_ref(nullptr);
}

void ManagerNotices::queueLocal(NoticeHost::Local d, NoticeCommandOut* t) {
  t->get_ref(nullptr);
  if (!host_.queueLocal(d, t))
    dprintfx(D_FULLDEBUG, "%s: no queue to local daemon %d; notice %d not sent.\n", __PRETTY_FUNCTION__,
             static_cast<int>(d), t->command());
  t->rel_ref(nullptr);
}

template <class T>
void ManagerNotices::toMasters(const NoticeFanOut::Names& hosts, const std::string& manager,
                               const char* text) {
  for (const std::string& h : hosts) {
    dprintfx(D_FULLDEBUG, text, h.c_str(), manager.c_str());
    queueMaster(h, new T(string(manager.c_str())));
  }
}

void ManagerNotices::sendLocal(RoleKind k) {
  const string manager(host_.lastKnown(k).c_str());
  host_.withDaemonRecords([&] {
    switch (k) {
      case RoleKind::CM:
        if (host_.runsHere(NoticeHost::kStartd))
          queueLocal(NoticeHost::kStartd, new CMnotifyStreamCommandOut(manager));
        if (host_.runsHere(NoticeHost::kSchedd))
          queueLocal(NoticeHost::kSchedd, new CMnotifyStreamCommandOut(manager));
        if (host_.runsHere(NoticeHost::kResourceManager))
          queueLocal(NoticeHost::kResourceManager, new CMnotifyStreamCommandOut(manager));
        break;
      case RoleKind::RESD:
        if (host_.runsHere(NoticeHost::kStartd))
          queueLocal(NoticeHost::kStartd, new RESDnotifyStreamCommandOut(manager));
        if (host_.runsHere(NoticeHost::kSchedd))
          queueLocal(NoticeHost::kSchedd, new RESDnotifyStreamCommandOut(manager));
        if (host_.runsHere(NoticeHost::kRegionManager))
          queueLocal(NoticeHost::kRegionManager, new RESDnotifyStreamCommandOut(manager));
        break;
      case RoleKind::REGMGR:
        if (host_.runsHere(NoticeHost::kStartd))
          queueLocal(NoticeHost::kStartd, new RegMgrnotifyStreamCommandOut(manager));
        break;
    }
  });
}

void ManagerNotices::tellMaster(RoleKind k, const std::string& host, const std::string& manager) {
  const string name(manager.c_str());
  switch (k) {
    case RoleKind::CM:
      queueMaster(host, new CMnotifyStreamCommandOut(name));
      return;
    case RoleKind::RESD:
      queueMaster(host, new RESDnotifyStreamCommandOut(name));
      return;
    case RoleKind::REGMGR:
      queueMaster(host, new RegMgrnotifyStreamCommandOut(name));
      return;
  }
}

void ManagerNotices::announce(RoleKind k) {
  switch (k) {
    case RoleKind::CM:
      announceCM();
      return;
    case RoleKind::RESD:
      announceRESD();
      return;
    case RoleKind::REGMGR:
      announceRegMgr();
      return;
  }
}

void ManagerNotices::announceCM() {
  const char* fn = __PRETTY_FUNCTION__;
  NoticeFanOut f = fanOut();
  const std::string cm = host_.lastKnown(RoleKind::CM);
  const NoticeFanOut::Names a = f.cmResdReceivers();
  // The resource-manager candidates' masters are measured once.
  std::shared_ptr<NoticeCountdown> countdown;
  if (oldest_resd_->value() == -1) {
    if (a.empty())
      oldest_resd_->lower(kOwnVersion);
    else
      countdown = std::make_shared<NoticeCountdown>(static_cast<int>(a.size()));
  }
  for (const std::string& h : a) {
    dprintfx(D_FULLDEBUG, kThatCM, h.c_str(), cm.c_str());
    queueMaster(h, new CMnotifyRESDOut(string(cm.c_str()), countdown ? oldest_resd_ : nullptr, countdown));
  }
  const NoticeFanOut::Names b = f.cmLowerCandidates();
  toMasters<CMnotifyStreamCommandOut>(b, cm, kThatCM);
  sendLocal(RoleKind::CM);
  if (host_.simulator()) return;
  if (countdown) {
    // The notices may take two connection time-outs each; a heartbeat
    // handler that trades to exclusive meanwhile must not stop every
    // other reader of the configuration (the role timers among them)
    // until they end. After it only copies made before are used, and
    // forward() reads the roles again.
    ConfigGivenUp waiting(fn);
    countdown->wait();
  }
  int v = oldest_resd_->value();
  if (v == -1 || v >= kForwardingVersion) {
    forward(RoleKind::CM);
    return;
  }
  dprintfx(D_ALWAYS, "%s: oldest resd version, %d, is less than saffron, %d.\n", fn, v, kForwardingVersion);
  toMasters<CMnotifyStreamCommandOut>(f.direct(f.unite(f.unite(f.cmOtherCandidates(), a), b), ""), cm,
                                      kThatCM);
}

void ManagerNotices::forward(RoleKind k) {
  if (k == RoleKind::REGMGR) return;
  NoticeFanOut f = fanOut();
  const std::string& my_region = f.input().my_region;
  if (k == RoleKind::CM) {
    const std::string cm = host_.lastKnown(RoleKind::CM);
    if (host_.roleState(RoleKind::RESD) == 2) {
      if (!my_region.empty())
        toAllRegions(f, true);
      else
        toMasters<CMnotifyStreamCommandOut>(f.direct(f.unite(f.resdNodes(), f.cmNodes()), ""), cm, kThatCM);
    }
    if (host_.roleState(RoleKind::REGMGR) == 2 && !my_region.empty()) {
      NoticeFanOut::Names n = f.unite(f.unite(f.regmgrNodes(my_region), f.resdNodes()), f.cmNodes());
      toMasters<CMnotifyStreamCommandOut>(f.direct(n, my_region), cm, kThatCM);
    }
    return;
  }
  if (host_.roleState(RoleKind::REGMGR) == 2 && !my_region.empty()) {
    const std::string resd = host_.lastKnown(RoleKind::RESD);
    NoticeFanOut::Names n = f.unite(f.regmgrNodes(my_region), f.resdNodes());
    toMasters<RESDnotifyStreamCommandOut>(f.direct(n, my_region), resd, kThatRESD);
  }
}

void ManagerNotices::toAllRegions(const NoticeFanOut& f, bool cm_notice) {
  const char* fn = cm_notice ? "void ManagerNotices::forwardCMnotifyToAllRegions()"
                             : "void ManagerNotices::sendRESDnotifications()";
  const std::string manager = host_.lastKnown(cm_notice ? RoleKind::CM : RoleKind::RESD);
  for (const NoticeFanOut::Region& r : f.input().regions) {
    std::shared_ptr<RegionView> view = region(r.name);
    view->setManagers(r.managers);
    auto* job = new RegionJob{f, view, manager, cm_notice};
    int rc = host_.startThread(
        &ManagerNotices::regionEntry, this, job,
        cm_notice ? "Master::startFwdCMNotifytoRegion" : "Master::startSendRESDNotifytoRegion");
    if (rc < 0) {
      dprintfx(
          D_ALWAYS,
          cm_notice
              ? "%s: Cannot start thread to forward CM notifications to region %s.  rc = %d\n"
              : "%s: Cannot start thread to forward resource manager notifications to region %s.  rc = %d\n",
          fn, r.name.c_str(), rc);
      delete job;
    }
  }
}

void ManagerNotices::regionEntry(void* self, void* job) {
  std::unique_ptr<RegionJob> j(static_cast<RegionJob*>(job));
  static_cast<ManagerNotices*>(self)->regionForward(*j);
}

void ManagerNotices::regionForward(RegionJob& job) {
  const char* fn = job.cm_notice ? "void ManagerNotices::forwardCMnotifyToRegion(RegionView*)"
                                 : "void ManagerNotices::sendRESDNotifyToRegion(RegionView*)";
  const NoticeFanOut& f = job.fan;
  const std::string& name = job.region->name();
  const NoticeFanOut::Names r = f.once(job.region->managers());
  const NoticeFanOut::Names m = job.cm_notice ? f.unite(f.resdNodes(), f.cmNodes()) : f.resdNodes();
  const NoticeFanOut::Names receivers = f.minus(r, m);
  std::shared_ptr<VersionMeasure> version = job.region->version();
  std::shared_ptr<NoticeCountdown> countdown;
  const bool unmeasured = version->value() == -1;
  if (unmeasured && !receivers.empty())
    countdown = std::make_shared<NoticeCountdown>(static_cast<int>(receivers.size()));
  // A resource-manager notice that finds no region manager to measure
  // takes this master's own version.
  if (unmeasured && receivers.empty() && !job.cm_notice) version->lower(kOwnVersion);
  const string manager(job.manager.c_str());
  for (const std::string& h : receivers) {
    dprintfx(D_FULLDEBUG, job.cm_notice ? kThatCM : kThatRESD, h.c_str(), job.manager.c_str());
    if (job.cm_notice)
      queueMaster(h, new CMnotifyRegMgrOut(manager, job.region, countdown));
    else
      queueMaster(h, new RESDnotifyRegMgrOut(manager, job.region, countdown));
  }
  if (countdown) countdown->wait();
  int v = version->value();
  if (v == -1 || v >= kForwardingVersion) return;
  dprintfx(D_ALWAYS, "%s: oldest regmgr version, %d, is less than saffron, %d.\n", fn, v, kForwardingVersion);
  NoticeFanOut::Names direct = f.direct(f.unite(m, r), name);
  if (job.cm_notice)
    toMasters<CMnotifyStreamCommandOut>(direct, job.manager, kThatCM);
  else
    toMasters<RESDnotifyStreamCommandOut>(direct, job.manager, kThatRESD);
}

void ManagerNotices::announceRESD() {
  NoticeFanOut f = fanOut();
  const std::string resd = host_.lastKnown(RoleKind::RESD);
  const NoticeFanOut::Names b = f.resdLowerCandidates();
  toMasters<RESDnotifyStreamCommandOut>(b, resd, " Notifying %s, resource manager is %s\n");
  sendLocal(RoleKind::RESD);
  if (host_.simulator()) return;
  if (!f.input().my_region.empty()) {
    toAllRegions(f, false);
    forward(RoleKind::RESD);
  } else {
    toMasters<RESDnotifyStreamCommandOut>(f.direct(f.unite(f.resdOtherCandidates(), b), ""), resd, kThatRESD);
  }
  dprintfx(D_FULLDEBUG, "sendRESDnotifications end\n");
}

void ManagerNotices::announceRegMgr() {
  NoticeFanOut f = fanOut();
  const std::string regmgr = host_.lastKnown(RoleKind::REGMGR);
  toMasters<RegMgrnotifyStreamCommandOut>(f.regmgrLowerCandidates(), regmgr,
                                          "Notifying %s, region manager is %s\n");
  sendLocal(RoleKind::REGMGR);
  if (host_.simulator()) return;
  const NoticeFanOut::Names told = f.regmgrRegionMachines();
  toMasters<RegMgrnotifyStreamCommandOut>(told, regmgr, kThatRegMgr);
  dprintfx(D_FULLDEBUG,
           "REGION: region=%s,active_region_manager=%s,region_manager_list=[%s],machine_list=[%s]\n",
           f.input().my_region.c_str(), regmgr.c_str(), joined(f.input().regmgr_list, false).c_str(),
           joined(told, true).c_str());
}
