/*
 * Opens the cluster's configuration and database on demand and moves coefficient sets in and out
 * of the database. init_database goes through becomeCVApiProcess first, then opens the connection
 * pool and looks up the cluster id. The two free functions take their connection from that pool,
 * so they must run after it. Writing replaces the cluster's rows in one transaction, which is
 * rolled back when a step in it fails.
 */
#include "EinitSession.h"

#include "CvrEinitGlobals.h"
#include "api/query/CommandQueryStart.h"
#include "api/query/ResourceManagerApiProcess.h"
#include "base_class/DBCondition.h"
#include "base_class/DBConnectionPool.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TxObject.h"
#include "config/CvCluster.h"
#include "config/CvMasterConfig.h"
#include "dbconfig/CoefficientRows.h"
#include "dbconfig/CvConfigDB.h"
#include "job/CvCoEfficients.h"
#include "util/CvError.h"
#include "util/Debug.h"

EinitSession::~EinitSession() {
  if (handle_) cvr_free_resmgr(&handle_, nullptr);
}

int EinitSession::becomeCVApiProcess() {
  // A failure is remembered as well, so several actions of one run try to open the interface once
  // and its error is printed once.
  if (tried_) return api_rc_;
  tried_ = true;
  api_process = OpenCommandQuery(MyName, &handle_);
  if (!api_process) return api_rc_ = -1;
  ResourceManager = api_process->config()->get_primary_resd();
  return api_rc_ = 0;
}

int EinitSession::init_database() {
  if (becomeCVApiProcess() != 0) return -1;
  // The interface has read the master configuration file already; its
  // database line is read here again, from the same file.
  CvMasterConfig master;
  try {
    master.read();
  } catch (CvError* e) {
    CvError::explain(e, D_ALWAYS);
    // The exception is thrown as a pointer, so the handler must free it after printing.
    delete e;
    return 1;
  }
  if (!master.source_is_db()) {
    dprintfx(D_ALWAYS, "DB is not configured for Corvan.\n");
    return 1;
  }
  if (!CvConfigDB::initDBConnectionPool(master.db().c_str(), 2, 2)) {
    dprintfx(D_ALWAYS, "Failed to initialize database.\n");
    return 1;
  }
  local_cluster_id = CvConfigDB::getDBClusterID();
  // This is reported but still answers 0; the database functions below refuse an id under 1, so
  // the actions fail there instead.
  if (local_cluster_id < 1) {
    CvCluster* cluster = api_process->config();
    dprintfx(D_ALWAYS, "%s: The cluster %s has no row in the table TCV_Cluster of the database.\n", MyName,
             cluster ? cluster->getMyName().c_str() : "");
  }
  return 0;
}

int load_coeffs_into_db(int cluster_id, const CvCoEfficients& set) {
  TxObject tx(DBConnectionPool::Instance());
  if (!tx.getConnection()) {
    dprintfx(D_ALWAYS, "%s: Cannot get a connection from the database connection pool.\n", MyName);
    return 1;
  }
  // Checked before anything is deleted: an empty set would otherwise wipe the cluster's rows and
  // insert none.
  if (set.empty() || cluster_id < 1 || !set.parallel()) return 1;
  // Without this the delete could take effect by itself, and a failed insert would leave the
  // cluster with some or none of its rows.
  if (tx.setAutoCommit(false) != 0) {
    dprintfx(D_ALWAYS, "%s: Cannot start a transaction on the database.\n", MyName);
    return 1;
  }
  TCVR_EnergyCoEfficients row;
  // The agreed set replaces the cluster's earlier one: rows of two runs
  // side by side would give every frequency twice.
  DBCondition cluster;
  cluster.where("clusterID", DBCondition::EQ, cluster_id);
  if (tx.del(row, &cluster) != 0) {
    dprintfx(D_ALWAYS, "%s: Failed to remove the earlier rows of table TCVR_EnergyCoEfficients.\n", MyName);
    tx.rollback();
    return 1;
  }
  row._columns = 0xff;
  for (int i = 0; i < set.size(); ++i) {
    row.set_frequency(set.frequency[i]);
    row.set_clusterID(cluster_id);
    for (int k = 0; k < CvCoEfficients::kCoeffCount; ++k) row.set_coeff(k, set.coeff(k, i));
    int rc = tx.insert(row, false);
    if (rc != 0) {
      dprintfx(D_ALWAYS,
               "%s: Failed to insert table TCVR_EnergyCoEfficients with frequency=%d, error code = %d.\n",
               MyName, set.frequency[i], rc);
      // Undoes the delete and the rows inserted so far: if the second of three frequencies fails,
      // the cluster has its old rows again.
      tx.rollback();
      return 1;
    }
  }
  if (tx.commit() != 0) {
    dprintfx(D_ALWAYS, "%s: Failed to commit the rows of table TCVR_EnergyCoEfficients.\n", MyName);
    tx.rollback();
    return 1;
  }
  return 0;
}

// A nonzero result means set cannot be taken as complete, so handle_optionM stops without
// comparing.
int read_coeffs_from_db(int cluster_id, CvCoEfficients& set) {
  if (cluster_id < 1) return 1;
  TxObject tx(DBConnectionPool::Instance());
  CoefficientRows read;
  switch (read.read(tx, cluster_id, set, true)) {
    case CoefficientRows::NO_CONNECTION:
      dprintfx(D_ALWAYS, "%s: Could not get connection from the connection pool!\n", MyName);
      return 1;
    case CoefficientRows::QUERY_FAILED:
      dprintfx(D_ALWAYS, "7AQ: Error: %s: Failed to query coefficients from DB.\n", MyName);
      return 1;
    case CoefficientRows::FETCH_FAILED:
      dprintfx(D_ALWAYS, "7AQ: Error: %s: Not all coefficients records are read out from DB.\n", MyName);
      return 1;
    case CoefficientRows::READ:
      break;
  }
  return 0;
}
