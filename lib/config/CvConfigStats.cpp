#include "config/CvConfigStats.h"

#include <sys/stat.h>

#include <mutex>

#include "config/CvMasterConfig.h"
#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarConfigStatsMasterPath, "CV_VarConfigStatsMasterPath"},
    {CV_VarConfigStatsMasterMtime, "CV_VarConfigStatsMasterMtime"},
    {CV_VarConfigStatsMasterMtimeNs, "CV_VarConfigStatsMasterMtimeNs"},
    {CV_VarConfigStatsMasterSize, "CV_VarConfigStatsMasterSize"},
    {CV_VarConfigStatsMasterInode, "CV_VarConfigStatsMasterInode"},
    {CV_VarConfigStatsClusterPath, "CV_VarConfigStatsClusterPath"},
    {CV_VarConfigStatsClusterMtime, "CV_VarConfigStatsClusterMtime"},
    {CV_VarConfigStatsClusterMtimeNs, "CV_VarConfigStatsClusterMtimeNs"},
    {CV_VarConfigStatsClusterSize, "CV_VarConfigStatsClusterSize"},
    {CV_VarConfigStatsClusterInode, "CV_VarConfigStatsClusterInode"},
    {CV_VarConfigStatsDbClusterId, "CV_VarConfigStatsDbClusterId"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new CvConfigStats;
}
ContextRegistrar g_factory(CV_ConfigStatsType, make);

struct TypeName {
  TypeName() { register_type_name(CV_ConfigStatsType, "CvConfigStats"); }
} g_type_name;

std::mutex g_slot_lock;
CvConfigStats* g_stored = nullptr;  // one reference while stored

// A number field: only an integer element is taken.
int take_number(Element* e, int64_t& v) {
  if (!e || (e->type() != CV_IntegerType && e->type() != CV_Integer64Type)) return 0;
  return e->to_int64(v);
}

int take_path(Element* e, string& v) {
  string p;
  if (!take_string(e, p) || static_cast<size_t>(p.length()) > CvConfigStats::kMaxPath) return 0;
  v = p;
  return 1;
}

int put_stamp(CvStream& s, const FileStamp& f, CV_Specification base) {
  return put_string(s, base, f.path) && put_int64(s, base + 1, f.mtime) &&
         put_int64(s, base + 2, f.mtime_ns) && put_int64(s, base + 3, f.size) &&
         put_int64(s, base + 4, f.inode);
}

// The field of a stamp for an identifier of its range; null for another.
int64_t* stamp_number(FileStamp& f, CV_Specification id, CV_Specification base) {
  // Any identifier may come off the wire: no overflow on the way.
  switch (static_cast<int64_t>(id) - static_cast<int64_t>(base)) {
    case 1:
      return &f.mtime;
    case 2:
      return &f.mtime_ns;
    case 3:
      return &f.size;
    case 4:
      return &f.inode;
    default:
      return nullptr;
  }
}
}  // namespace

FileStamp FileStamp::of(const string& path) {
  FileStamp f;
  f.path = path;
  struct stat st;
  if (path.length() == 0 || stat(path.c_str(), &st) != 0) return f;
  f.mtime = st.st_mtim.tv_sec;
  f.mtime_ns = st.st_mtim.tv_nsec;
  f.size = st.st_size;
  f.inode = static_cast<int64_t>(st.st_ino);
  return f;
}

CvConfigStats* CvConfigStats::snapshot(const CvMasterConfig& m, int db_cluster_id) {
  auto* s = new CvConfigStats;
  s->master = FileStamp::of(m.file());
  s->cluster = FileStamp::of(m.config());
  s->db_cluster_id = db_cluster_id;
  return s;
}

bool CvConfigStats::isMasterFileChanged() const {
  FileStamp now = FileStamp::of(master.path);
  return !master.present() || !now.present() || !(now == master);
}

int CvConfigStats::encode(CvStream& s) {
  return put_stamp(s, master, CV_VarConfigStatsMasterPath) &&
         put_stamp(s, cluster, CV_VarConfigStatsClusterPath) &&
         put_int(s, CV_VarConfigStatsDbClusterId, db_cluster_id);
}

int CvConfigStats::do_insert(CV_Specification id, Element* v) {
  if (id == CV_VarConfigStatsMasterPath) return take_path(v, master.path);
  if (id == CV_VarConfigStatsClusterPath) return take_path(v, cluster.path);
  if (id == CV_VarConfigStatsDbClusterId) {
    int64_t n = 0;
    if (!take_number(v, n) || n < -1 || n > INT32_MAX) return 0;
    db_cluster_id = static_cast<int>(n);
    return 1;
  }
  int64_t* field = stamp_number(master, id, CV_VarConfigStatsMasterPath);
  if (!field) field = stamp_number(cluster, id, CV_VarConfigStatsClusterPath);
  if (!field) return 1;  // a field of a newer peer
  return take_number(v, *field);
}

Element* CvConfigStats::fetch(CV_Specification id) {
  if (id == CV_VarConfigStatsMasterPath) return Element::allocate_string(master.path);
  if (id == CV_VarConfigStatsClusterPath) return Element::allocate_string(cluster.path);
  if (id == CV_VarConfigStatsDbClusterId) return Element::allocate_int(db_cluster_id);
  int64_t* field = stamp_number(master, id, CV_VarConfigStatsMasterPath);
  if (!field) field = stamp_number(cluster, id, CV_VarConfigStatsClusterPath);
  return field ? Element::allocate_int64(*field) : nullptr;
}

CvConfigStats* CvConfigStats::stored(const char* caller) {
  std::lock_guard<std::mutex> g(g_slot_lock);
  if (g_stored) g_stored->get_ref(caller);
  return g_stored;
}

void CvConfigStats::store(CvConfigStats* s) {
  CvConfigStats* old = nullptr;
  if (s) s->get_ref("CvConfigStats::store");
  {
    std::lock_guard<std::mutex> g(g_slot_lock);
    old = g_stored;
    g_stored = s;
  }
  if (old) old->rel_ref("CvConfigStats::store");
}
