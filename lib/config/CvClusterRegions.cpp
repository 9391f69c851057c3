// The cluster's region list: the regions the resource manager made from the
// configuration's region stanzas, each held by one reference of the list.
#include "config/CvCluster.h"
#include "config/CvRegion.h"
#include "thread/LockTrace.h"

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
