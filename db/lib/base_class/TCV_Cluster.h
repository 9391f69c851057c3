// TCV_Cluster is one row of the cluster table: a cluster's row id in the
// configuration database and its name. Columns, in order (bit n of _columns
// selects column n):
//   0 clusterID (the key: one row per id)   1 cluster_name (text, 256)
// The configuration database command checks that the database holds the
// tables by querying this table for its first column alone.
// Not thread-safe; not copyable (see DBObj).
#pragma once

#include "base_class/DBObj.h"

class TCV_Cluster : public DBObj {
 public:
  enum Column { CLUSTERID = 0, CLUSTER_NAME, COLUMN_COUNT };
  static constexpr int CLUSTER_NAME_WIDTH = 256;
  static const DBTable table;

  TCV_Cluster();
  ~TCV_Cluster() override;

  int bind_col(SQLHSTMT stmt) override { return bindColumns(stmt); }
  int bind_param(SQLHSTMT stmt, int first) override { return bindParameters(stmt, first); }
  void fetch_col() override { completeFetched(); }
  void dump(DebugFlags flags) const override { dumpColumns(flags); }
  string getDeleteStatement(bool) const override { return deleteStatement(); }
  string getInsertStatement() const override { return insertStatement(); }
  string getUpdateStatement(bool masked) const override { return updateStatement(masked); }
  string getSelectStatement(bool masked) const override { return selectStatement(masked); }

  int clusterID() const { return clusterID_; }
  const char* cluster_name() const { return cluster_name_; }
  void set_clusterID(int v) { clusterID_ = v; }
  void set_cluster_name(const char* v) { copyText(cluster_name_, CLUSTER_NAME_WIDTH, v); }

 protected:
  void* column_buffer(int col) override;

 private:
  int clusterID_ = 0;
  char cluster_name_[CLUSTER_NAME_WIDTH + 1] = {0};
};
