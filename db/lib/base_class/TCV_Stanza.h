// TCV_Stanza is one row of the stanza table: one stanza of a cluster's
// configuration as the configuration database keeps it. Columns, in order
// (bit n of _columns selects column n):
//   0 clusterID (the TCV_Cluster row)   1 stanza_id (unique in its cluster;
//   the stanzas' order)   2 stanza_kind (text, 32: the header word of the
//   kind, "machine", "machine group", ...)   3 stanza_name (text, 256: the
//   label; "default" for a kind's default stanza)   4 parent_id (0 for a
//   stanza, the stanza_id of the stanza a substanza belongs to)
// The stanza's keyword lines are TCV_StanzaKeyword rows of its stanza_id.
// Key: (clusterID, stanza_id).
// Text setters copy and cut to the column width; getters never return null.
// Not thread-safe; not copyable (see DBObj).
#pragma once

#include "base_class/DBObj.h"

class TCV_Stanza : public DBObj {
 public:
  enum Column { CLUSTERID = 0, STANZA_ID, STANZA_KIND, STANZA_NAME, PARENT_ID, COLUMN_COUNT };
  static constexpr int KIND_WIDTH = 32;
  static constexpr int NAME_WIDTH = 256;
  static const DBTable table;

  TCV_Stanza();
  ~TCV_Stanza() override;

  int bind_col(SQLHSTMT stmt) override { return bindColumns(stmt); }
  int bind_param(SQLHSTMT stmt, int first) override { return bindParameters(stmt, first); }
  void fetch_col() override { completeFetched(); }
  void dump(DebugFlags flags) const override { dumpColumns(flags); }
  string getDeleteStatement(bool) const override { return deleteStatement(); }
  string getInsertStatement() const override { return insertStatement(); }
  string getUpdateStatement(bool masked) const override { return updateStatement(masked); }
  string getSelectStatement(bool masked) const override { return selectStatement(masked); }

  int clusterID() const { return clusterID_; }
  int stanza_id() const { return stanza_id_; }
  const char* stanza_kind() const { return stanza_kind_; }
  const char* stanza_name() const { return stanza_name_; }
  int parent_id() const { return parent_id_; }
  void set_clusterID(int v) { clusterID_ = v; }
  void set_stanza_id(int v) { stanza_id_ = v; }
  void set_stanza_kind(const char* v) { copyText(stanza_kind_, KIND_WIDTH, v); }
  void set_stanza_name(const char* v) { copyText(stanza_name_, NAME_WIDTH, v); }
  void set_parent_id(int v) { parent_id_ = v; }

 protected:
  void* column_buffer(int col) override;

 private:
  int clusterID_ = 0;
  int stanza_id_ = 0;
  char stanza_kind_[KIND_WIDTH + 1] = {0};
  char stanza_name_[NAME_WIDTH + 1] = {0};
  int parent_id_ = 0;
};
