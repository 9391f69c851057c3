#include "dbconfig/CvConfigDB.h"

#include "base_class/DBCondition.h"
#include "base_class/DBConnectionPool.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TxObject.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigStats.h"
#include "dbconfig/CfgLocData.h"
#include "util/Debug.h"

int CvConfigDB::initDBConnectionPool(const char* dsn, int min, int max) {
  static const char kFunction[] = "static int CvConfig::initDBConnectionPool(const char*, int, int)";
  DBConnectionPool* pool = DBConnectionPool::Instance();
  if (!dsn || !*dsn) {
    dprintfx(D_ALWAYS, "%s: No data source names the configuration database.\n", kFunction);
    pool->terminate();
    return 0;
  }
  if (!cfglocData.isRead() && get_cfglocData(CfgLocData::kDefaultPath) != 0) {
    dprintfx(D_FULLDEBUG, "%s: No database location data; the definition of %s names the user.\n", kFunction,
             dsn);
  }
  const char* user = cfglocData.user.c_str();
  pool->init(dsn, user, cfglocData.pass.c_str(), user, min, max, nullptr, nullptr);
  if (pool->availableCount() < 1) {
    dprintfx(D_ALWAYS, "%s: Cannot open a connection to the configuration database %s.\n", kFunction, dsn);
    pool->terminate();
    return 0;
  }
  dprintfx(D_FULLDEBUG, "%s: The connection pool on %s is ready (%d to %d connections).\n", kFunction, dsn,
           min, max);
  return 1;
}

int CvConfigDB::getDBClusterID() {
  static const char kFunction[] = "static int CvConfig::getDBClusterID()";
  if (!CvConfig::this_cluster) {
    dprintfx(D_ALWAYS, "%s: There is no local cluster to look up in %s.\n", kFunction,
             TCV_Cluster::table.name());
    return -1;
  }
  string name = CvConfig::this_cluster->getMyName();
  TxObject tx(DBConnectionPool::Instance());
  if (!tx.getConnection()) return -1;

  TCV_Cluster row;
  row._columns = 1ULL << TCV_Cluster::CLUSTERID;
  DBCondition cond;
  cond.where("cluster_name", DBCondition::EQ, name).orderBy("clusterID");
  if (tx.query(row, &cond, true) != 0) {
    dprintfx(D_ALWAYS, "%s: Cannot read %s for cluster %s.\n", kFunction, TCV_Cluster::table.name(),
             name.c_str());
    return -1;
  }
  int id = -1;
  int rows = 0;
  int rc;
  while ((rc = tx.fetch(row)) == 0) {
    if (rows++ == 0) id = row.clusterID();
  }
  tx.close(row);
  if (rc != 100) {
    dprintfx(D_ALWAYS, "%s: Reading %s for cluster %s failed.\n", kFunction, TCV_Cluster::table.name(),
             name.c_str());
    return -1;
  }
  if (rows == 0) {
    dprintfx(D_ALWAYS, "%s: %s has no row for cluster %s.\n", kFunction, TCV_Cluster::table.name(),
             name.c_str());
  } else if (rows > 1) {
    dprintfx(D_ALWAYS, "%s: %s has %d rows for cluster %s; the lowest clusterID %d is used.\n", kFunction,
             TCV_Cluster::table.name(), rows, name.c_str(), id);
  } else {
    dprintfx(D_FULLDEBUG, "%s: Cluster %s has clusterID %d.\n", kFunction, name.c_str(), id);
  }
  return id;
}

CvConfigStats* CvConfigDB::getDBTimes(const CvMasterConfig& master) {
  CvConfigStats* s = CvConfigStats::snapshot(master, getDBClusterID());
  s->get_ref("CvConfigDB::getDBTimes");
  return s;
}

// Not built yet: the registered-host table comes with its own change.
int CvConfigDB::registerHost(const string&, const string&) { return -1; }
int CvConfigDB::deregisterHost(const string&) { return -1; }
int CvConfigDB::getRegisteredHostNames(std::vector<string>& names) {
  names.clear();
  return -1;
}
