/*
 * Opens the process's connection pool on the configuration database and works there for the local
 * cluster, finding its id and keeping its list of registered hosts. The host calls turn the
 * cluster's name into a clusterID, then use a TxObject of their own on the shared pool, so the
 * pool has to be opened before them. readRegisteredHostNames differs: it takes both the id and the
 * TxObject from its caller. A failed lookup or host call answers -1, whereas opening the pool
 * answers 0 for failure and 1 for success.
 */
#include "dbconfig/CvConfigDB.h"

#include <set>
#include <string>

#include "base_class/DBCondition.h"
#include "base_class/DBConnectionPool.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TCV_RegisteredHost.h"
#include "base_class/TxObject.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigStats.h"
#include "dbconfig/CfgLocData.h"
#include "util/Debug.h"

// Each failing path terminates the pool, so an earlier pool does not stay open behind a failed
// call.
int CvConfigDB::initDBConnectionPool(const char* dsn, int min, int max) {
  static const char kFunction[] = "static int CvConfig::initDBConnectionPool(const char*, int, int)";
  DBConnectionPool* pool = DBConnectionPool::Instance();
  if (!dsn || !*dsn) {
    dprintfx(D_ALWAYS, "%s: No data source names the configuration database.\n", kFunction);
    pool->terminate();
    return 0;
  }
  // Location data that cannot be read is no failure: user and password are then passed as
  // cfglocData holds them and the open is still tried.
  if (!cfglocData.isRead() && get_cfglocData(CfgLocData::path().c_str()) != 0) {
    dprintfx(D_FULLDEBUG, "%s: No database location data; the definition of %s names the user.\n", kFunction,
             dsn);
  }
  const char* user = cfglocData.user.c_str();
  pool->init(dsn, user, cfglocData.pass.c_str(), user, min, max, nullptr, nullptr);
  // The outcome of init is judged by what the pool can hand out: one available connection is
  // enough, even when min asks for more.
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
  // Ascending order makes the first row fetched the lowest id, so duplicate rows give the same
  // answer on each call: with ids 3 and 8 the result is 3 and rows ends at 2.
  cond.where("cluster_name", DBCondition::EQ, name).orderBy("clusterID");
  if (tx.query(row, &cond, true) != 0) {
    dprintfx(D_ALWAYS, "%s: Cannot read %s for cluster %s.\n", kFunction, TCV_Cluster::table.name(),
             name.c_str());
    return -1;
  }
  int id = -1;
  int rows = 0;
  int rc;
  // Later rows are fetched just to be counted. The loop ends on the first nonzero code, and 100 is
  // the end of the data (SQL_NO_DATA); a different code means the read broke off, so an id already
  // found is dropped.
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
  // A failed cluster lookup does not stop the snapshot: the -1 is handed on as the cluster id.
  CvConfigStats* s = CvConfigStats::snapshot(master, getDBClusterID());
  s->get_ref("CvConfigDB::getDBTimes");
  return s;
}

namespace {

// The form a registered host is kept in: machine names compare without
// regard to case, so the table holds them in lower case and every lookup
// asks in lower case.
string host_key(const string& host) {
  string key = host;
  key.to_lower();
  return key;
}

// The local cluster's id for a registered-host call of fn; -1 (logged by
// getDBClusterID) when it cannot be had.
int registered_hosts_cluster(const char* fn) {
  int id = CvConfigDB::getDBClusterID();
  if (id == -1)
    dprintfx(D_ALWAYS, "%s: The local cluster has no clusterID; %s cannot be used.\n", fn,
             TCV_RegisteredHost::table.name());
  return id;
}

}  // namespace

int CvConfigDB::registerHost(const string& host, const string& local) {
  static const char kFunction[] = "static int CvConfig::registerHost(const string&, const string&)";
  string key = host_key(host);
  // A name the column cannot hold whole would be stored cut, and then no
  // lookup of the full name would ever find it again.
  if (key.length() == 0 || key.length() > TCV_RegisteredHost::NAME_WIDTH ||
      local.length() > TCV_RegisteredHost::NAME_WIDTH) {
    dprintfx(D_ALWAYS,
             "%s: Cannot register host \"%s\" reached as \"%s\": a name is empty or longer than %d bytes.\n",
             kFunction, host.c_str(), local.c_str(), TCV_RegisteredHost::NAME_WIDTH);
    return -1;
  }
  int id = registered_hosts_cluster(kFunction);
  if (id == -1) return -1;
  TxObject tx(DBConnectionPool::Instance());
  // Autocommit goes off so that the count, the read of the highest number and the write end in one
  // commit, or are undone together by failed.
  if (!tx.getConnection() || tx.setAutoCommit(false) != 0) {
    dprintfx(D_ALWAYS, "%s: Cannot register host %s: no database connection.\n", kFunction, key.c_str());
    return -1;
  }
  auto failed = [&](const char* what) {
    tx.rollback();
    dprintfx(D_ALWAYS, "%s: Cannot register host %s in %s: %s failed.\n", kFunction, key.c_str(),
             TCV_RegisteredHost::table.name(), what);
    return -1;
  };

  DBCondition same;
  same.where("clusterID", DBCondition::EQ, id).where("host_name", DBCondition::EQ, key);
  int present = tx.count(TCV_RegisteredHost::table.name(), &same);
  if (present < 0) return failed("counting its rows");
  TCV_RegisteredHost row;
  if (present > 0) {
    // Registered before: it keeps its place in the order, with the name it
    // reached this time.
    row._columns = 1ULL << TCV_RegisteredHost::LOCAL_NAME;
    row.set_local_name(local.c_str());
    if (tx.update(row, &same) != 0) return failed("the update");
  } else {
    // The next number of the cluster's registrations.
    row._columns = 1ULL << TCV_RegisteredHost::REG_ORDER;
    DBCondition cluster;
    // Descending order puts the highest number first, so one fetch is enough. With 1, 2 and 5
    // stored the new host gets 6; with no row the fetch answers 100, last stays 0 and the host
    // gets 1.
    cluster.where("clusterID", DBCondition::EQ, id).orderBy("reg_order", true);
    if (tx.query(row, &cluster, true) != 0) return failed("reading the order");
    int last = 0;
    int rc = tx.fetch(row);
    if (rc == 0) last = row.reg_order();
    tx.close(row);
    if (rc != 0 && rc != 100) return failed("reading the order");
    // The mask was narrowed to reg_order for the read; the insert has to carry the four values set
    // below, so it is widened again.
    row._columns = TCV_RegisteredHost::table.allColumns();
    row.set_clusterID(id);
    row.set_host_name(key.c_str());
    row.set_local_name(local.c_str());
    row.set_reg_order(last + 1);
    if (tx.insert(row, false) != 0) return failed("the insert");
  }
  if (tx.commit() != 0) return failed("the commit");
  dprintfx(D_FULLDEBUG, "%s: Host %s is registered, reached as %s.\n", kFunction, key.c_str(), local.c_str());
  return 0;
}

int CvConfigDB::deregisterHost(const string& host) {
  static const char kFunction[] = "static int CvConfig::deregisterHost(const string&)";
  string key = host_key(host);
  int id = registered_hosts_cluster(kFunction);
  if (id == -1) return -1;
  TxObject tx(DBConnectionPool::Instance());
  TCV_RegisteredHost row;
  DBCondition same;
  same.where("clusterID", DBCondition::EQ, id).where("host_name", DBCondition::EQ, key);
  // The condition matches on the name within the cluster, so duplicate rows of a host go together.
  // This is the call's single statement; there is no rollback step.
  if (!tx.getConnection() || tx.del(row, &same) != 0) {
    dprintfx(D_ALWAYS, "%s: Cannot remove host %s from %s.\n", kFunction, key.c_str(),
             TCV_RegisteredHost::table.name());
    return -1;
  }
  dprintfx(D_FULLDEBUG, "%s: Host %s is not registered.\n", kFunction, key.c_str());
  return 0;
}

int CvConfigDB::getRegisteredHostNames(std::vector<string>& names) {
  static const char kFunction[] = "static int CvConfig::getRegisteredHostNames(std::vector<string>&)";
  // Cleared before the first early return, so a failing call leaves no old names with the caller.
  names.clear();
  int id = registered_hosts_cluster(kFunction);
  if (id == -1) return -1;
  TxObject tx(DBConnectionPool::Instance());
  if (!tx.getConnection()) return -1;
  return readRegisteredHostNames(tx, id, names);
}

int CvConfigDB::readRegisteredHostNames(TxObject& tx, int clusterId, std::vector<string>& names) {
  static const char kFunction[] =
      "static int CvConfig::readRegisteredHostNames(TxObject&, int, std::vector<string>&)";
  names.clear();
  TCV_RegisteredHost row;
  row._columns = 1ULL << TCV_RegisteredHost::HOST_NAME;
  DBCondition cluster;
  cluster.where("clusterID", DBCondition::EQ, clusterId).orderBy("reg_order");
  if (tx.query(row, &cluster, true) != 0) {
    dprintfx(D_ALWAYS, "%s: Cannot read %s.\n", kFunction, TCV_RegisteredHost::table.name());
    return -1;
  }
  // Two servers registering one host at the same moment can leave two rows
  // of it; it is still one registered host.
  std::set<std::string> seen;
  int rc;
  while ((rc = tx.fetch(row)) == 0) {
    // insert().second is true just for a name not seen before, so a host keeps the place of its
    // lowest reg_order: rows a, b, a give a, b and the answer 2.
    if (seen.insert(row.host_name()).second) names.emplace_back(row.host_name());
  }
  tx.close(row);
  if (rc != 100) {
    dprintfx(D_ALWAYS, "%s: Reading %s failed.\n", kFunction, TCV_RegisteredHost::table.name());
    // A partial list would look like a complete one, so it is dropped.
    names.clear();
    return -1;
  }
  return static_cast<int>(names.size());
}
