// The scheduling daemon's configuration database: the connection pool and
// the energy coefficients of the local cluster, read with its parameters.
#include "KmDaemon.h"
#include "base_class/DBCondition.h"
#include "base_class/DBConnectionPool.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TxObject.h"
#include "dbconfig/CvConfigDB.h"
#include "util/Debug.h"

void KmDaemon::initEnergyFromDB() {
  local_cluster_id = -1;
  const CvMasterConfig& master = masterConfig();
  if (!master.source_is_db() || !CvConfigDB::initDBConnectionPool(master.db().c_str(), 2, 5)) return;
  local_cluster_id = CvConfigDB::getDBClusterID();
  auto coeff = std::make_unique<CvCoEfficients>();
  if (ReadCoefficientsFromDB(*coeff) != 0) {
    dprintfx(D_FULLDEBUG, "Can't read coefficients data from DB.\n");
    return;
  }
  // A reread replaces the set; energy stays enabled once it was.
  node_coeff = std::move(coeff);
  isEnergyEnabled = true;
  dprintfx(D_FULLDEBUG, "%s: display coefficients read from DB:\n", __PRETTY_FUNCTION__);
  node_coeff->displayCoEfficients(1);
}

int KmDaemon::ReadCoefficientsFromDB(CvCoEfficients& coeff) {
  static const char kFunction[] = "int KmDaemon::ReadCoefficientsFromDB(CvCoEfficients&)";
  if (local_cluster_id < 1) return 1;
  TxObject tx(DBConnectionPool::Instance());
  if (!tx.getConnection()) {
    dprintfx(D_ALWAYS, "%s: Could not get connection from the connection pool!\n", kFunction);
    return 1;
  }
  tx.setAutoCommit(false);
  TCVR_EnergyCoEfficients row;
  row._columns = 0xfd;  // every column but the cluster id
  DBCondition cond;
  cond.where("clusterID", DBCondition::EQ, local_cluster_id);
  if (tx.query(row, &cond, true) != 0) {
    dprintfx(D_ALWAYS | D_ERROR, "Error: %s: Failed to query coefficients from DB.\n", kFunction);
    return 1;
  }
  int rows = 0;
  int rc;
  while ((rc = tx.fetch(row)) == 0) {
    double c[CvCoEfficients::kCoeffCount];
    for (int i = 0; i < CvCoEfficients::kCoeffCount; ++i) c[i] = row.coeff(i);
    coeff.add(row.frequency(), c);
    ++rows;
  }
  if (rc != 100) {
    dprintfx(D_ALWAYS, "Error: %s: Not all coefficients records are read out from DB.\n", kFunction);
    return 1;
  }
  tx.close(row);
  if (rows == 0) {
    dprintfx(D_ALWAYS, "%s: No coefficients records are stored in DB.\n", kFunction);
    return 1;
  }
  return 0;
}
