/*
 * Gathers the cluster facts a notice fan-out works from and carries the notices to the queues of
 * the master it wraps. fanOutInput flattens the configuration into plain strings, so its result
 * keeps no reference on a stanza. The other methods mostly forward to master_, whose role records,
 * daemon table and queues are the shared state. A look at the daemon table belongs between
 * holdDaemonRecords(true) and holdDaemonRecords(false), since runsHere takes no lock itself.
 */
#include "MasterNoticeHost.h"

#include <cstdlib>
#include <cstring>

#include "Master.h"
#include "NoticeCommandOut.h"
#include "RegionView.h"
#include "config/ConfiguredMachines.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "thread/Thread.h"

namespace {
std::vector<std::string> strings_of(const Vector<string>& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.size(); ++i) out.push_back(const_cast<Vector<string>&>(list)[i].c_str());
  return out;
}

// The region a machine's stanza names (empty: none, or no stanza).
std::string region_of(const std::string& name) {
  CvConfig* c = CvConfig::find_stanza(string(name.c_str()), CV_MachineType);
  if (!c) return std::string();
  std::string region = c->get_string(CV_VarMachineRegion).c_str();
  // The value is copied into region before the reference from find_stanza is given back, as the
  // stanza need not outlive that release.
  c->rel_ref(__PRETTY_FUNCTION__);
  return region;
}

// A name that is not in the list gives 0, the same answer as the first entry.
int index_of(const std::vector<std::string>& list, const std::string& self) {
  for (size_t i = 0; i < list.size(); ++i)
    if (Machine::nameCompare(list[i].c_str(), self.c_str()) == 0) return static_cast<int>(i);
  return 0;
}
}  // namespace

NoticeFanOut::Input MasterNoticeHost::fanOutInput() {
  NoticeFanOut::Input in;
  in.self = local_host_name().c_str();
  CvCluster* c = CvConfig::this_cluster;
  if (!c) return in;
  in.cm_list = strings_of(c->get_central_manager_list());
  in.resd_list = strings_of(c->get_resource_manager_list());
  in.my_cm = index_of(in.cm_list, in.self);
  in.my_resd = index_of(in.resd_list, in.self);
  std::vector<std::string> names = strings_of(c->get_strings(CV_VarMachineList));
  if (names.empty()) {
    std::shared_ptr<const ConfiguredMachines::Names> configured = ConfiguredMachines::current();
    names.assign(configured->begin(), configured->end());
  }
  for (const std::string& n : names) {
    std::string region = region_of(n);
    in.machines.push_back({n, region});
    // A machine without a region stays in machines but adds no region: a and b in east and c with
    // none give three machines and one region.
    if (region.empty()) continue;
    bool known = false;
    for (const NoticeFanOut::Region& r : in.regions) known = known || r.name == region;
    if (!known) in.regions.push_back({region, RegionView::configuredManagers(region)});
  }
  in.my_region = region_of(in.self);
  // This machine may be missing from the machine list, so its own region is added here unless the
  // loop already found it.
  if (!in.my_region.empty()) {
    bool known = false;
    for (const NoticeFanOut::Region& r : in.regions) known = known || r.name == in.my_region;
    if (!known) in.regions.push_back({in.my_region, RegionView::configuredManagers(in.my_region)});
    in.regmgr_list = RegionView::configuredManagers(in.my_region);
    in.my_regmgr = index_of(in.regmgr_list, in.self);
  }
  return in;
}

bool MasterNoticeHost::sameMachine(const std::string& a, const std::string& b) {
  return Machine::nameCompare(a.c_str(), b.c_str()) == 0;
}

std::string MasterNoticeHost::lastKnown(RoleKind k) {
  return master_.role(k).lastKnown().c_str();
}

int MasterNoticeHost::roleState(RoleKind k) {
  return master_.role(k).state();
}

// The lock outlives the call, so each true needs a matching false; the thread-safety analysis
// cannot follow that split.
void MasterNoticeHost::holdDaemonRecords(bool hold) NO_THREAD_SAFETY_ANALYSIS {
  if (hold)
    master_.daemon_list_lock.pr();
  else
    master_.daemon_list_lock.v();
}

bool MasterNoticeHost::runsHere(Local d) NO_THREAD_SAFETY_ANALYSIS {
  int index = Master::STARTD;
  switch (d) {
    case kStartd:
      index = Master::STARTD;
      break;
    case kSchedd:
      index = Master::SCHEDD;
      break;
    case kResourceManager:
      index = Master::RESD;
      break;
    case kRegionManager:
      index = Master::REGMGR;
      break;
  }
  // A table too short for the index counts as not running here.
  return index < master_.daemon_processes.size() && master_.daemon_processes[index] != nullptr;
}

int MasterNoticeHost::queueMasterOf(const std::string& host, NoticeCommandOut* t) {
  return master_.queues.queueStreamMasterOf(string(host.c_str()), t);
}

int MasterNoticeHost::queueLocal(Local d, NoticeCommandOut* t) {
  switch (d) {
    case kStartd:
      return master_.queues.queueLocalStartd(t);
    case kSchedd:
      return master_.queues.queueLocalSchedd(t);
    case kResourceManager:
      return master_.queueResourceManager(t);
    case kRegionManager:
      return master_.queueRegionalManager(t);
  }
  return 0;
}

bool MasterNoticeHost::simulator() {
  const char* s = getenv("CV_SIMULATOR");
  // Only the exact value 1 counts; an unset or empty variable answers false.
  return s && strcmp(s, "1") == 0;
}

int MasterNoticeHost::startThread(void (*entry)(void*, void*), void* a, void* b, const char* name) {
  ThreadAttrs attrs;
  return Thread::start(attrs, entry, a, b, 0, name);
}
