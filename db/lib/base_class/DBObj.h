// DBObj is the base of the table objects: one object holds one row of its
// table. The column mask _columns (bit n selects column n of the table)
// chooses which columns a statement reads or writes; a new object selects
// every column. _ind holds the ODBC length/indicator value of each column.
//
// The table classes bind their own members (bind_col for results,
// bind_param for values) through the generic helpers below, so a value only
// ever reaches the database as a bound parameter. The statement texts name
// only the table's fixed columns; a mask that selects no column of the table
// gives an empty text, which TxObject refuses.
//
// A row object is not copyable (the database holds the addresses of its
// members while a statement is open) and not thread-safe.
#pragma once

#include <sql.h>

#include <cstdint>
#include <typeinfo>
#include <vector>

#include "base_class/DBTable.h"
#include "base_class/Obj.h"
#include "util/Debug.h"
#include "util/String.h"

class DBObj : public Obj {
 public:
  DBObj(const DBObj&) = delete;
  DBObj& operator=(const DBObj&) = delete;
  ~DBObj() override;

  // Binds the selected columns, in column order, as the result columns of an
  // executed SELECT. 0 on success, -1 on failure.
  virtual int bind_col(SQLHSTMT stmt) = 0;
  // Binds the selected columns as input parameters first, first + 1, ...;
  // answers the number bound, or -1 on failure.
  virtual int bind_param(SQLHSTMT stmt, int first) = 0;
  // Completes the selected members after a fetch: NULL becomes 0 or "".
  virtual void fetch_col() = 0;
  // Logs the selected columns under the given categories.
  virtual void dump(DebugFlags flags) const = 0;
  virtual const std::type_info& typeinfo() const;
  // Statement texts; masked = only the selected columns, else all. These
  // answer "" here; every table class gives its own.
  virtual string getDeleteStatement(bool masked) const;
  virtual string getInsertStatement() const;
  virtual string getUpdateStatement(bool masked) const;
  virtual string getSelectStatement(bool masked) const;

  const DBTable& table() const { return *table_; }

  uint64_t _columns;

 protected:
  explicit DBObj(const DBTable& table);

  // The address of the member that holds column col: an int (INT), a
  // SQLBIGINT (TIME), a double (DOUBLE) or a char array of width + 1 bytes
  // (TEXT).
  virtual void* column_buffer(int col) = 0;
  const void* column_buffer(int col) const { return const_cast<DBObj*>(this)->column_buffer(col); }

  // The generic forms the table classes are built from.
  int bindColumns(SQLHSTMT stmt);
  int bindParameters(SQLHSTMT stmt, int first);
  void completeFetched();
  void dumpColumns(DebugFlags flags) const;
  string deleteStatement() const;
  string insertStatement() const;
  string updateStatement(bool masked) const;
  string selectStatement(bool masked) const;

  // Copies src into a TEXT column's buffer, cut to width bytes without
  // splitting a UTF-8 character; null is taken as "".
  static void copyText(char* dst, int width, const char* src);

  std::vector<SQLLEN> _ind;

 private:
  uint64_t selected(bool masked) const { return (masked ? _columns : ~0ULL) & table_->allColumns(); }

  const DBTable* table_;
};
