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
// The registered hosts: the machines whose configurators are configured from
// this cluster's configuration database or its configuration service, kept
// in the database for the local cluster (getDBClusterID()), so that every
// host of the cluster sees one list.
// The table is TCV_RegisteredHost; host names are kept and looked up in
// lower case, as machine names compare without regard to case.
// registerHost(host, local): host is registered, reached as local (a host
// already there gets the new local name and keeps its place, no second
// row); 0, or -1 when the database cannot be written or a name is empty
// (host) or longer than the column holds (logged).
// deregisterHost(host): host is no longer registered (nothing happens for
// one never registered); 0, or -1 when the database cannot be written.
// getRegisteredHostNames(names): names gets the registered hosts in the
// order they registered, each once; answers their number (0 when none), or
// -1 when the database cannot be read (names then empty). All three fail
// (-1) while the local cluster has no clusterID (getDBClusterID).
// These need the process's connection pool (initDBConnectionPool).
// readRegisteredHostNames(tx, clusterId, names): the same list of the
// cluster clusterId, read in the caller's transaction (which stays the
// caller's; no pool needed); answers as getRegisteredHostNames.
//
// REQUIRES (all): the caller holds the process's Configuration lock, or no
// reconfiguration can run.
#pragma once

#include <vector>

#include "util/String.h"

class CvConfigStats;
class CvMasterConfig;
class TxObject;

class CvConfigDB {
 public:
  CvConfigDB() = delete;

  static int initDBConnectionPool(const char* dsn, int min, int max);
  static int getDBClusterID();
  static CvConfigStats* getDBTimes(const CvMasterConfig& master);

  static int registerHost(const string& host, const string& local);
  static int deregisterHost(const string& host);
  static int getRegisteredHostNames(std::vector<string>& names);
  static int readRegisteredHostNames(TxObject& tx, int clusterId, std::vector<string>& names);
};
