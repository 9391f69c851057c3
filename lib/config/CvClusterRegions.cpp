// The cluster's region list: the regions made from the configuration's
// region stanzas, each held by one reference of the list.
#include "config/CvCluster.h"
#include "config/CvKeywordStanza.h"
#include "config/CvRegion.h"
#include "thread/LockTrace.h"
#include "util/Ref.h"

namespace {
// The region stanzas of the last read, in name order, each with a reference.
std::vector<Ref<CvConfig>> region_stanzas() {
  const char* fn = __PRETTY_FUNCTION__;
  std::vector<Ref<CvConfig>> out;
  BTreePath<CvConfig, string>* path = CvConfig::select_tree(CV_RegionType);
  if (!path) return out;
  TracedLock g(path->lock, TracedLock::READ, fn, __LINE__, "CvRegion");
  BT_Path::Levels levels(0, 5);
  // A stanza an earlier read made stays in the tree: only the current ones
  // are regions of this reading.
  for (CvConfig* c = path->locate_first(levels); c; c = path->locate_next(levels))
    if (c->isCurrent() && !(c->getMyName() == "default")) out.emplace_back(c, fn);
  return out;
}
}  // namespace

std::vector<CvRegion*> CvCluster::regionList() {
  TracedLock g(cluster_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "cluster_lock");
  std::vector<CvRegion*> out(regions_);
  for (CvRegion* r : out) r->get_ref(__PRETTY_FUNCTION__);
  return out;
}

CvRegion* CvCluster::getRegion(const string& name) {
  TracedLock g(cluster_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "cluster_lock");
  for (CvRegion* r : regions_) {
    string n;
    r->get_name(n);
    if (n == name) {
      r->get_ref(__PRETTY_FUNCTION__);
      return r;
    }
  }
  return nullptr;
}

void CvCluster::setRegions(const std::vector<CvRegion*>& regions) {
  // The new references are taken before the old ones go, so that a region in
  // both lists never drops to no holder.
  for (CvRegion* r : regions) r->get_ref(__PRETTY_FUNCTION__);
  std::vector<CvRegion*> old;
  {
    TracedLock g(cluster_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "cluster_lock");
    old.swap(regions_);
    regions_ = regions;
  }
  for (CvRegion* r : old) r->rel_ref(__PRETTY_FUNCTION__);
}

void CvCluster::configureRegions() {
  const char* fn = __PRETTY_FUNCTION__;
  std::vector<Ref<CvRegion>> made;
  for (const Ref<CvConfig>& c : region_stanzas()) {
    auto* stanza = dynamic_cast<CvKeywordStanza*>(c.get());
    if (!stanza) continue;
    auto region = Ref<CvRegion>::adopt(CvRegion::fromStanza(*stanza), fn);
    string name;
    region->get_name(name);
    auto before = Ref<CvRegion>::adopt(getRegion(name), fn);
    if (before) {
      string active;
      before->get_activeRegMgr(active);
      if (!active.empty()) region->set_activeRegMgr(active);
      // Only what a region manager announced: a value never set stays so.
      if (int v = before->get_adapterHeartbeatInterval(); v >= 1) region->set_adapterHeartbeatInterval(v);
      if (int v = before->get_adapterHeartbeatRetries(); v >= 1) region->set_adapterHeartbeatRetries(v);
    }
    made.push_back(std::move(region));
  }
  std::vector<CvRegion*> list;
  list.reserve(made.size());
  for (const Ref<CvRegion>& r : made) list.push_back(r.get());
  setRegions(list);
}
