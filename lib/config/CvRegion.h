// CvRegion is the routed record of one region of the cluster: its name, its
// ordered list of region manager hosts (the first is the primary), the host
// of the region manager now serving it (empty, or "None", when none serves)
// and the region's adapter heartbeat interval and retry count.
//
// The resource manager keeps one per region stanza of the configuration in
// the cluster's region list (CvCluster::regionList, getRegion) and routes
// them in its answer to the regions query (207); the query programming
// interface decodes them (type CV_RegionType) and hands them to cvrstatus.
// The configuration's region stanza itself stays a CvKeywordStanza (its
// "region_mgr_list" key); fromStanza makes a record of one.
//
// Wire form: name, manager list, active manager, interval, retries, each
// under its CV_VarRegion* identifier (all fields in the full form; the
// changed-fields form sends the fields whose change bits are set).
//
// Ownership: reference counted (Context); the cluster's list holds one
// reference on each region. Thread safety: every accessor takes the
// region's read/write lock (read to copy a value out, write to store one),
// traced with the accessor's full name as the lock's label. Encoding and
// decoding take the lock themselves.
#pragma once

#include "config/ChangeBits.h"
#include "config/CvConfig.h"
#include "config/CvKeywordStanza.h"
#include "sdo/CvType.h"
#include "thread/Semaphore.h"
#include "util/SimpleVector.h"
#include "util/String.h"

constexpr CV_Specification CV_CvRegionORIGIN = 27000;
constexpr CV_Specification CV_VarRegionName = 27001;
constexpr CV_Specification CV_VarRegionRegionMgrList = 27002;
constexpr CV_Specification CV_VarRegionActiveRegionMgr = 27003;
constexpr CV_Specification CV_VarRegionAdapterHeartbeatInterval = 27004;
constexpr CV_Specification CV_VarRegionAdapterHeartbeatRetries = 27005;
constexpr CV_Specification CV_CvRegionMAX = 27010;

class CvRegion : public Context {
 public:
  CvRegion();
  ~CvRegion() override;
  static Context* createNew() { return new CvRegion; }
  // A record of the region stanza: its name and its "region_mgr_list"
  // (names separated by blanks or commas, empty names dropped); the active
  // manager empty and the heartbeat values 0. The caller owns the new
  // record (one reference).
  static CvRegion* fromStanza(const CvKeywordStanza& stanza);
  // The names of a "region_mgr_list" text in order (blanks or commas
  // between them, empty names dropped).
  static Vector<string> parseRegionMgrList(const char* text);

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_RegionType); }
  const char* type_name() const override { return "CvRegion"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;
  ChangeBits* changeBits() { return &bits_; }

  // Accessors, each under the region's lock.
  void get_name(string& out) const;
  void set_name(const string& name);
  // Replaces the contents of list with a copy of the region manager hosts.
  void get_region_mgr_list(Vector<string>& list) const;
  void set_region_mgr_list(const Vector<string>& list);
  void get_activeRegMgr(string& garm) const;
  // Stores the active region manager and marks CV_VarRegionActiveRegionMgr
  // changed (lock held exclusive).
  void set_activeRegMgr(const string& name);
  int get_adapterHeartbeatInterval() const;
  int get_adapterHeartbeatRetries() const;
  // Each stores a value that differs from the stored one, or the default
  // (30 seconds, 2 retries) for a value below 1, and marks its field
  // changed (lock held exclusive); the stored value again changes nothing.
  void set_adapterHeartbeatInterval(int seconds);
  void set_adapterHeartbeatRetries(int retries);
  static constexpr int kDefaultHeartbeatInterval = 30;
  static constexpr int kDefaultHeartbeatRetries = 2;

 private:
  void store_heartbeat_value(int v, int fallback, int& field, CV_Specification id);

  mutable Semaphore lock_;
  ChangeBits bits_;
  string name_;
  Vector<string> region_mgr_list_;
  string active_region_mgr_;
  int adapter_heartbeat_interval_ = 0;
  int adapter_heartbeat_retries_ = 0;
};
