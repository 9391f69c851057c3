// TxObject is one unit of work on one database connection: a lent pool
// connection (given back when the TxObject goes) or a caller's connection
// (left open for the caller to disconnect).
//
// Results: query, update, del, close, commit, rollback, setAutoCommit and
// createTable answer 0 on success, nonzero on failure. fetch answers 0 when a
// row was copied into the object, 100 at the end of the rows, -1 on error.
// insert answers 0 when stored, else the (negative) ODBC status. count
// answers the number of matching rows, -1 on error. Every failure is logged
// with the driver's diagnostic; none throws. Without a connection
// (getConnection() null) every operation fails.
//
// query(obj, condition, fetchRows) reads the columns obj selects; with
// fetchRows the rows are then fetched into obj one by one and close(obj)
// ends the read; without it the statement only has to run (for instance to
// learn that a table exists). update writes the selected columns into the
// matching rows; del removes them and refuses to run without a condition (an
// empty DBCondition names every row). A condition's order is used by query
// only. Values reach the database only as bound parameters (DBCondition).
//
// With autocommit off, work that was not committed when the TxObject goes is
// rolled back and autocommit is switched on again. After a failed statement
// roll back before going on: some databases refuse every further statement
// of a failed transaction.
// Not thread-safe: one TxObject belongs to one thread.
#pragma once

#include <sql.h>

#include "util/String.h"

class DBCondition;
class DBConnection;
class DBConnectionPool;
class DBObj;
class DBTable;

class TxObject {
 public:
  explicit TxObject(DBConnectionPool* pool);
  explicit TxObject(DBConnection* connection);
  TxObject(const TxObject&) = delete;
  TxObject& operator=(const TxObject&) = delete;
  ~TxObject();

  DBConnection* getConnection() const { return conn_; }

  int setAutoCommit(bool on);
  int query(DBObj& obj, const DBCondition* condition, bool fetchRows);
  int fetch(DBObj& obj);
  int close(DBObj& obj);
  // commitNow: commit at once after a successful insert.
  int insert(DBObj& obj, bool commitNow);
  int update(DBObj& obj, const DBCondition* condition);
  int del(DBObj& obj, const DBCondition* condition);
  int count(const char* tableName, const DBCondition* condition);
  int commit();
  int rollback();
  // Creates obj's table unless it exists.
  int createTable(DBObj& obj);

 private:
  // Runs sql with obj's selected columns (when bindObj) and then the
  // condition's values as parameters. On success the statement is left
  // executed in stmt_; noDataOk takes SQL_NO_DATA (no row touched) as success.
  int run(const char* what, const string& sql, DBObj* bindObj, const DBCondition* condition, bool noDataOk);
  bool conditionText(const char* what, const DBTable& table, const DBCondition* condition, bool withOrder,
                     string* out);
  void closeCursor();
  void fail(const char* what, const string& sql);

  DBConnectionPool* pool_ = nullptr;
  DBConnection* conn_ = nullptr;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  DBObj* cursor_obj_ = nullptr;  // the object bound to an open result
  bool turned_off_autocommit_ = false;
  bool dirty_ = false;  // changes since the last commit or rollback
};
