#include "config/CvRegion.h"

// Skeleton: filled in by the region record's change.
CvRegion::CvRegion() : lock_(1, 0, Semaphore::SEM_DEFAULT), bits_(CV_CvRegionORIGIN, CV_CvRegionMAX) {}
CvRegion::~CvRegion() = default;
CvRegion* CvRegion::fromStanza(const CvKeywordStanza&) { return new CvRegion; }
Vector<string> CvRegion::parseRegionMgrList(const char*) { return Vector<string>(); }
int CvRegion::encode(CvStream& s) { return Context::encode(s); }
int CvRegion::do_insert(CV_Specification id, Element* value) { return Context::do_insert(id, value); }
Element* CvRegion::fetch(CV_Specification id) { return Context::fetch(id); }
void CvRegion::get_name(string& out) const { out = name_; }
void CvRegion::set_name(const string& name) { name_ = name; }
void CvRegion::get_region_mgr_list(Vector<string>& list) const { list = region_mgr_list_; }
void CvRegion::set_region_mgr_list(const Vector<string>& list) { region_mgr_list_ = list; }
void CvRegion::get_activeRegMgr(string& garm) const { garm = active_region_mgr_; }
void CvRegion::set_activeRegMgr(const string& name) { active_region_mgr_ = name; }
int CvRegion::get_adapterHeartbeatInterval() const { return adapter_heartbeat_interval_; }
int CvRegion::get_adapterHeartbeatRetries() const { return adapter_heartbeat_retries_; }
void CvRegion::set_adapterHeartbeatInterval(int s) { adapter_heartbeat_interval_ = s; }
void CvRegion::set_adapterHeartbeatRetries(int r) { adapter_heartbeat_retries_ = r; }
