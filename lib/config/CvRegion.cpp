/*
 * Keeps a region's name, its managers and its adapter heartbeat settings behind one lock, and
 * converts them to and from stream fields and elements. A region starts either from a
 * configuration stanza, through fromStanza(), or empty from the type-code factory, to be filled by
 * do_insert(). Readers take the lock shared and copy values out; writers take it exclusively. The
 * setters for the active manager and the heartbeat values also record a change bit, under the same
 * hold of the lock.
 */
#include "config/CvRegion.h"

#include "sdo/FieldRoute.h"
#include "thread/LockTrace.h"

namespace {
const SpecificationName kNames[] = {
    {CV_CvRegionORIGIN, "CV_CvRegionORIGIN"},
    {CV_VarRegionName, "CV_VarRegionName"},
    {CV_VarRegionRegionMgrList, "CV_VarRegionRegionMgrList"},
    {CV_VarRegionActiveRegionMgr, "CV_VarRegionActiveRegionMgr"},
    {CV_VarRegionAdapterHeartbeatInterval, "CV_VarRegionAdapterHeartbeatInterval"},
    {CV_VarRegionAdapterHeartbeatRetries, "CV_VarRegionAdapterHeartbeatRetries"},
    {CV_CvRegionMAX, "CV_CvRegionMAX"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);
// A client's decoder makes a region record of the type code; the
// configuration's region stanzas are made by the stanza factory instead.
ContextRegistrar g_factory(CV_RegionType, CvRegion::createNew);

const char kMgrListKey[] = "region_mgr_list";

// Line ends count as separators too, so a list may run over several lines.
bool is_separator(char c) {
  return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
}  // namespace

// Each lock is traced with the method's full name as its label, written out
// so that the traces read the same whichever compiler built them.
CvRegion::CvRegion() : lock_(1, 0, Semaphore::SEM_DEFAULT), bits_(CV_CvRegionORIGIN, CV_CvRegionMAX) {}

CvRegion::~CvRegion() = default;

// Splits on runs of separators, so "a, ,b" gives the two names a and b. Null, empty or
// all-separator text gives an empty list. Duplicates are not filtered out.
Vector<string> CvRegion::parseRegionMgrList(const char* text) {
  Vector<string> names(0, 5);
  if (!text) return names;
  const char* p = text;
  while (*p) {
    while (*p && is_separator(*p)) ++p;
    const char* start = p;
    while (*p && !is_separator(*p)) ++p;
    // After trailing separators p stands at the terminator and equals start; the test keeps an
    // empty name out of the list.
    if (p > start) names.insert(string(start, static_cast<int>(p - start)));
  }
  return names;
}

// Takes only the name and the manager list from the stanza; the active manager and the heartbeat
// values stay as the constructor left them. A null keyword value is fine, since the parser turns
// it into an empty list.
CvRegion* CvRegion::fromStanza(const CvKeywordStanza& stanza) {
  CvRegion* r = new CvRegion;
  // This reference is for the caller, who has to release it; nothing here does.
  r->get_ref(__PRETTY_FUNCTION__);
  r->set_name(stanza.getMyName());
  r->set_region_mgr_list(parseRegionMgrList(stanza.keyword(kMgrListKey)));
  return r;
}

// Puts all five fields whatever the change bits say. The shared lock is held across the whole
// sequence, so the receiver gets values that belong together and not a mix from before and after a
// setter.
int CvRegion::encode(CvStream& s) {
  static const char kFunction[] = "int CvRegion::encode(CvStream&)";
  TracedLock g(lock_, TracedLock::READ, kFunction, __LINE__, kFunction);
  // The chain stops at the first put that fails, and the result is then 0 with the later fields
  // not attempted.
  return put_string(s, CV_VarRegionName, name_) && put_strings(s, CV_VarRegionRegionMgrList, region_mgr_list_) &&
         put_string(s, CV_VarRegionActiveRegionMgr, active_region_mgr_) &&
         put_int(s, CV_VarRegionAdapterHeartbeatInterval, adapter_heartbeat_interval_) &&
         put_int(s, CV_VarRegionAdapterHeartbeatRetries, adapter_heartbeat_retries_);
}

// A value of the wrong type fails the decoding and leaves the field alone.
int CvRegion::do_insert(CV_Specification id, Element* value) {
  static const char kFunction[] = "int CvRegion::do_insert(CV_Specification, Element*)";
  // Sorts out foreign ids before locking, so the base class runs without the region's lock. An id
  // added to the second switch must be listed here too, or it never gets there.
  switch (id) {
    case CV_VarRegionName:
    case CV_VarRegionRegionMgrList:
    case CV_VarRegionActiveRegionMgr:
    case CV_VarRegionAdapterHeartbeatInterval:
    case CV_VarRegionAdapterHeartbeatRetries:
      break;
    default:
      return Context::do_insert(id, value);
  }
  TracedLock g(lock_, TracedLock::WRITE, kFunction, __LINE__, kFunction);
  switch (id) {
    case CV_VarRegionName:
      return take_string(value, name_);
    case CV_VarRegionRegionMgrList:
      return take_strings(value, region_mgr_list_);
    case CV_VarRegionActiveRegionMgr:
      return take_string(value, active_region_mgr_);
    case CV_VarRegionAdapterHeartbeatInterval:
      return take_int(value, adapter_heartbeat_interval_);
    // Only CV_VarRegionAdapterHeartbeatRetries can arrive here, as the first switch has returned
    // for ids outside the five.
    default:
      return take_int(value, adapter_heartbeat_retries_);
  }
}

// The element is built while the shared lock is held, so a setter cannot change the field halfway
// through.
Element* CvRegion::fetch(CV_Specification id) {
  static const char kFunction[] = "Element* CvRegion::fetch(CV_Specification)";
  TracedLock g(lock_, TracedLock::READ, kFunction, __LINE__, kFunction);
  switch (id) {
    case CV_VarRegionName:
      return Element::allocate_string(name_);
    case CV_VarRegionRegionMgrList:
      return make_strings(region_mgr_list_);
    case CV_VarRegionActiveRegionMgr:
      return Element::allocate_string(active_region_mgr_);
    case CV_VarRegionAdapterHeartbeatInterval:
      return Element::allocate_int(adapter_heartbeat_interval_);
    case CV_VarRegionAdapterHeartbeatRetries:
      return Element::allocate_int(adapter_heartbeat_retries_);
    default:
      // The lock is given up before the base class is asked, matching do_insert(), which calls its
      // base without it.
      g.release();
      return Context::fetch(id);
  }
}

// The name is assigned to the caller's string under the lock. Returning a reference to name_
// instead would let set_name() change it while the caller reads it.
void CvRegion::get_name(string& out) const {
  static const char kFunction[] = "void CvRegion::get_name(string&) const";
  TracedLock g(lock_, TracedLock::READ, kFunction, __LINE__, kFunction);
  out = name_;
}

void CvRegion::set_name(const string& name) {
  static const char kFunction[] = "void CvRegion::set_name(const string&)";
  TracedLock g(lock_, TracedLock::WRITE, kFunction, __LINE__, kFunction);
  name_ = name;
}

void CvRegion::get_region_mgr_list(Vector<string>& list) const {
  static const char kFunction[] = "void CvRegion::get_region_mgr_list(Vector<string>&) const";
  TracedLock g(lock_, TracedLock::READ, kFunction, __LINE__, kFunction);
  list = region_mgr_list_;
}

// Replaces the whole list; names are not merged with the old ones. No change bit is set here.
void CvRegion::set_region_mgr_list(const Vector<string>& list) {
  static const char kFunction[] = "void CvRegion::set_region_mgr_list(const Vector<string>&)";
  TracedLock g(lock_, TracedLock::WRITE, kFunction, __LINE__, kFunction);
  region_mgr_list_ = list;
}

void CvRegion::get_activeRegMgr(string& garm) const {
  static const char kFunction[] = "void CvRegion::get_activeRegMgr(string&) const";
  TracedLock g(lock_, TracedLock::READ, kFunction, __LINE__, kFunction);
  garm = active_region_mgr_;
}

// The bit is set even when the name equals the stored one, unlike a repeated heartbeat value,
// which store_heartbeat_value() ignores.
void CvRegion::set_activeRegMgr(const string& name) {
  static const char kFunction[] = "void CvRegion::set_activeRegMgr(const string&)";
  TracedLock g(lock_, TracedLock::WRITE, kFunction, __LINE__, kFunction);
  active_region_mgr_ = name;
  bits_.setChangeBit(CV_VarRegionActiveRegionMgr);
}

int CvRegion::get_adapterHeartbeatInterval() const {
  static const char kFunction[] = "int CvRegion::get_adapterHeartbeatInterval() const";
  TracedLock g(lock_, TracedLock::READ, kFunction, __LINE__, kFunction);
  return adapter_heartbeat_interval_;
}

int CvRegion::get_adapterHeartbeatRetries() const {
  static const char kFunction[] = "int CvRegion::get_adapterHeartbeatRetries() const";
  TracedLock g(lock_, TracedLock::READ, kFunction, __LINE__, kFunction);
  return adapter_heartbeat_retries_;
}

// The exclusive lock is taken here because store_heartbeat_value() takes none itself, yet writes
// both the field and bits_.
void CvRegion::set_adapterHeartbeatInterval(int seconds) {
  static const char kFunction[] = "void CvRegion::set_adapterHeartbeatInterval(int)";
  TracedLock g(lock_, TracedLock::WRITE, kFunction, __LINE__, kFunction);
  store_heartbeat_value(seconds, kDefaultHeartbeatInterval, adapter_heartbeat_interval_,
                        CV_VarRegionAdapterHeartbeatInterval);
}

void CvRegion::set_adapterHeartbeatRetries(int retries) {
  static const char kFunction[] = "void CvRegion::set_adapterHeartbeatRetries(int)";
  TracedLock g(lock_, TracedLock::WRITE, kFunction, __LINE__, kFunction);
  store_heartbeat_value(retries, kDefaultHeartbeatRetries, adapter_heartbeat_retries_,
                        CV_VarRegionAdapterHeartbeatRetries);
}

// The caller must hold lock_ exclusively. With 30 stored, a v of 30 returns at once with no bit
// set, 45 is stored and marked, and 0 stores the fallback and marks it. With 0 stored, a v of 0
// passes the early return because the field is below 1, and the fallback is stored.
void CvRegion::store_heartbeat_value(int v, int fallback, int& field, CV_Specification id) {
  // A value that differs from the stored one is taken, or the default for
  // one below 1, and its field is marked changed; so a region manager that
  // announces no value gives the region the default again. A field never
  // set (below 1) takes any value.
  if (v == field && field >= 1) return;
  // After this line the field is at least 1, provided the fallback is. A v below 1 marks the field
  // changed even if it already held the fallback, since the test above compares v and not the
  // value that gets stored.
  field = v < 1 ? fallback : v;
  bits_.setChangeBit(id);
}
