// TCV_StanzaKeyword is one row of the stanza keyword table: one
// `keyword = value` line of a stanza of the configuration database.
// Columns, in order (bit n of _columns selects column n):
//   0 clusterID   1 stanza_id (the TCV_Stanza row)   2 keyword (text, 256:
//   as written; compared without regard to case)   3 keyword_value (text,
//   4096: the value as the line gives it, trimmed)   4 keyword_order (the
//   line's place in its stanza, from 1 up)
// Key: (clusterID, stanza_id, keyword_order).
// Text setters copy and cut to the column width; callers refuse longer
// values first, as a cut value would be a different configuration.
// Not thread-safe; not copyable (see DBObj).
#pragma once

#include "base_class/DBObj.h"

class TCV_StanzaKeyword : public DBObj {
 public:
  enum Column { CLUSTERID = 0, STANZA_ID, KEYWORD, KEYWORD_VALUE, KEYWORD_ORDER, COLUMN_COUNT };
  static constexpr int KEYWORD_WIDTH = 256;
  static constexpr int VALUE_WIDTH = 4096;
  static const DBTable table;

  TCV_StanzaKeyword();
  ~TCV_StanzaKeyword() override;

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
  const char* keyword() const { return keyword_; }
  const char* keyword_value() const { return keyword_value_; }
  int keyword_order() const { return keyword_order_; }
  void set_clusterID(int v) { clusterID_ = v; }
  void set_stanza_id(int v) { stanza_id_ = v; }
  void set_keyword(const char* v) { copyText(keyword_, KEYWORD_WIDTH, v); }
  void set_keyword_value(const char* v) { copyText(keyword_value_, VALUE_WIDTH, v); }
  void set_keyword_order(int v) { keyword_order_ = v; }

 protected:
  void* column_buffer(int col) override;

 private:
  int clusterID_ = 0;
  int stanza_id_ = 0;
  char keyword_[KEYWORD_WIDTH + 1] = {0};
  char keyword_value_[VALUE_WIDTH + 1] = {0};
  int keyword_order_ = 0;
};
