// CvConfigDB is the configuration's database side: the process's connection
// pool on the configuration database and the local cluster's row in it. It
// lives in the database library, which links the framework library (the
// configuration, CvConfig::this_cluster) and not the reverse.
//
// initDBConnectionPool(dsn, min, max) (re)opens the process's connection pool
// (DBConnectionPool::Instance()) on the ODBC data source dsn with at least min
// and at most max connections, as the database user of the location data
// (cfglocData, read from its file when not yet read; without it the data
// source's own definition names the user). Nonzero when the pool has a
// connection ready; 0 when dsn is empty or no connection could be opened, and
// the pool is then closed.
//
// getDBClusterID(): the clusterID of the TCV_Cluster row whose cluster_name is
// the local cluster's (CvConfig::this_cluster) name; -1 when there is no local
// cluster, no connection from the pool, no such row or the read fails.
//
// getDBTimes(master): the configuration's statistics as they stand now (the
// stamps of the master file and of the cluster file it names, and
// getDBClusterID()), with one reference for the caller.
//
// REQUIRES (all): the caller holds the process's Configuration lock, or no
// reconfiguration can run.
#pragma once

class CvConfigStats;
class CvMasterConfig;

class CvConfigDB {
 public:
  CvConfigDB() = delete;

  static int initDBConnectionPool(const char* dsn, int min, int max);
  static int getDBClusterID();
  static CvConfigStats* getDBTimes(const CvMasterConfig& master);
};
