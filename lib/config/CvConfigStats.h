// CvConfigStats: the statistics of a database configuration, as this
// machine's master read it or as it stands now: the stamp (path, change
// time, size, inode) of the master configuration file and of the cluster
// configuration file it names, and the cluster's id in the database (-1
// when unknown). It tells a configurator whether what it fetched is still
// current, and the master whether it must read its configuration again.
// It holds no data source name, user or password: it travels to
// configurators.
//
// snapshot() stats the two files now; isMasterFileChanged() compares the
// stored master-file stamp with the file now (a missing file counts as
// changed); equals() compares every field. Routed as one object (type
// CV_ConfigStatsType); decoding fails closed: a field of the wrong kind or
// a path longer than kMaxPath ends the decode with 0.
//
// The stored statistics of this process (the ones the last configuration
// pass read) live in one slot: stored() gives them with one reference for
// the caller (null when none), store() replaces them. The slot is
// thread-safe (its own mutex); an object itself is not: it is built once
// and then only read.
#pragma once

#include <cstdint>

#include "sdo/Context.h"
#include "util/String.h"

class CvMasterConfig;

constexpr int CV_ConfigStatsType = 217;

constexpr CV_Specification CV_VarConfigStatsMasterPath = 173001;
constexpr CV_Specification CV_VarConfigStatsMasterMtime = 173002;
constexpr CV_Specification CV_VarConfigStatsMasterMtimeNs = 173003;
constexpr CV_Specification CV_VarConfigStatsMasterSize = 173004;
constexpr CV_Specification CV_VarConfigStatsMasterInode = 173005;
constexpr CV_Specification CV_VarConfigStatsClusterPath = 173011;
constexpr CV_Specification CV_VarConfigStatsClusterMtime = 173012;
constexpr CV_Specification CV_VarConfigStatsClusterMtimeNs = 173013;
constexpr CV_Specification CV_VarConfigStatsClusterSize = 173014;
constexpr CV_Specification CV_VarConfigStatsClusterInode = 173015;
constexpr CV_Specification CV_VarConfigStatsDbClusterId = 173021;

// One file's stamp; every number -1 when the file could not be read (or
// none is named).
struct FileStamp {
  string path;
  int64_t mtime = -1;
  int64_t mtime_ns = -1;
  int64_t size = -1;
  int64_t inode = -1;

  // The stamp of path now.
  static FileStamp of(const string& path);
  bool present() const { return inode >= 0; }
  bool operator==(const FileStamp& o) const {
    return path == o.path && mtime == o.mtime && mtime_ns == o.mtime_ns && size == o.size && inode == o.inode;
  }
};

class CvConfigStats : public Context {
 public:
  static constexpr size_t kMaxPath = 4096;

  CvConfigStats() = default;

  // The statistics now of the master file master was read from, the
  // cluster file it names, and the database's cluster id (count 0).
  static CvConfigStats* snapshot(const CvMasterConfig& master, int db_cluster_id);

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ConfigStatsType); }
  const char* type_name() const override { return "CvConfigStats"; }
  using Context::type_name;
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  bool isMasterFileChanged() const;
  bool equals(const CvConfigStats& o) const {
    return master == o.master && cluster == o.cluster && db_cluster_id == o.db_cluster_id;
  }

  // The stored statistics with one reference taken for the caller (who
  // releases it), or null when none are stored.
  static CvConfigStats* stored(const char* caller);
  // Replaces the stored statistics (taking a reference on s, which may be
  // null) and releases the old ones.
  static void store(CvConfigStats* s);

  FileStamp master;
  FileStamp cluster;
  int db_cluster_id = -1;
};
