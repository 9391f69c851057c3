/*
 * Copies a cluster's coefficient rows through one reused row object into the caller's set, which
 * is added to and not cleared here.
 */
#include "dbconfig/CoefficientRows.h"

#include "base_class/DBCondition.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TxObject.h"
#include "job/CvCoEfficients.h"

CoefficientRows::Outcome CoefficientRows::read(TxObject& tx, int cluster_id, CvCoEfficients& coeff,
                                               bool lowest_first) {
  rows_ = 0;
  status_ = 0;
  if (!tx.getConnection()) return NO_CONNECTION;
  tx.setAutoCommit(false);
  TCVR_EnergyCoEfficients row;
  // Every column but the cluster id, which the condition fixes.
  row._columns =
      ~(1ULL << TCVR_EnergyCoEfficients::CLUSTERID) & ((1ULL << TCVR_EnergyCoEfficients::COLUMN_COUNT) - 1);
  DBCondition cond;
  cond.where("clusterID", DBCondition::EQ, cluster_id);
  // The second argument asks for descending order, hence the negation.
  cond.orderBy("frequency", !lowest_first);
  status_ = tx.query(row, &cond, true);
  if (status_ != 0) return QUERY_FAILED;
  // The loop ends with status_ at 100 after the last row or -1 on an error; the return below tells
  // the two apart.
  while ((status_ = tx.fetch(row)) == 0) {
    double c[CvCoEfficients::kCoeffCount];
    for (int k = 0; k < CvCoEfficients::kCoeffCount; ++k) c[k] = row.coeff(k);
    coeff.add(row.frequency(), c);
    ++rows_;
  }
  tx.close(row);
  return status_ == 100 ? READ : FETCH_FAILED;
}
