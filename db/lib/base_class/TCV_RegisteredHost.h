// TCV_RegisteredHost is one row of the registered-host table: a machine whose
// configurator is configured from a cluster's configuration database or its
// configuration service, the name of the serving machine it reached, and
// where it stands in the order of registration. Columns, in order (bit n of
// _columns selects column n):
//   0 clusterID   1 host_name (text, 256)   2 local_name (text, 256)
//   3 reg_order (the registration's number in its cluster, from 1 up)
// Text setters copy and cut to the column width; getters never return null.
// Not thread-safe; not copyable (see DBObj).
#pragma once

#include "base_class/DBObj.h"

class TCV_RegisteredHost : public DBObj {
 public:
  enum Column { CLUSTERID = 0, HOST_NAME, LOCAL_NAME, REG_ORDER, COLUMN_COUNT };
  static constexpr int NAME_WIDTH = 256;
  static const DBTable table;

  TCV_RegisteredHost();
  ~TCV_RegisteredHost() override;

  int bind_col(SQLHSTMT stmt) override { return bindColumns(stmt); }
  int bind_param(SQLHSTMT stmt, int first) override { return bindParameters(stmt, first); }
  void fetch_col() override { completeFetched(); }
  void dump(DebugFlags flags) const override { dumpColumns(flags); }
  string getDeleteStatement(bool) const override { return deleteStatement(); }
  string getInsertStatement() const override { return insertStatement(); }
  string getUpdateStatement(bool masked) const override { return updateStatement(masked); }
  string getSelectStatement(bool masked) const override { return selectStatement(masked); }

  int clusterID() const { return clusterID_; }
  const char* host_name() const { return host_name_; }
  const char* local_name() const { return local_name_; }
  int reg_order() const { return reg_order_; }
  void set_clusterID(int v) { clusterID_ = v; }
  void set_host_name(const char* v) { copyText(host_name_, NAME_WIDTH, v); }
  void set_local_name(const char* v) { copyText(local_name_, NAME_WIDTH, v); }
  void set_reg_order(int v) { reg_order_ = v; }

 protected:
  void* column_buffer(int col) override;

 private:
  int clusterID_ = 0;
  char host_name_[NAME_WIDTH + 1] = {0};
  char local_name_[NAME_WIDTH + 1] = {0};
  int reg_order_ = 0;
};
