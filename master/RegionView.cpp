/*
 * Copies the manager list in and out under the mutex, so callers never hold a reference into it,
 * and reads the configured list from a region's stanza.
 */
#include "RegionView.h"

#include "config/CvConfig.h"
#include "config/CvKeywordStanza.h"
#include "config/CvRegion.h"

std::vector<std::string> RegionView::managers() {
  std::lock_guard<std::mutex> g(lock_);
  return managers_;
}

void RegionView::setManagers(const std::vector<std::string>& managers) {
  std::lock_guard<std::mutex> g(lock_);
  managers_ = managers;
}

std::vector<std::string> RegionView::configuredManagers(const std::string& region) {
  std::vector<std::string> out;
  if (region.empty()) return out;
  CvConfig* r = CvConfig::find_stanza(string(region.c_str()), CV_RegionType);
  if (!r) return out;
  if (auto* k = dynamic_cast<CvKeywordStanza*>(r)) {
    Vector<string> names = CvRegion::parseRegionMgrList(k->keyword("region_mgr_list"));
    for (int i = 0; i < names.size(); ++i) out.push_back(names[i].c_str());
  }
  // Releases the reference that came with find_stanza, even when the cast failed; out already
  // holds its own copies.
  r->rel_ref(__PRETTY_FUNCTION__);
  return out;
}
