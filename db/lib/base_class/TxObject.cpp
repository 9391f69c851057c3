/*
 * Runs SQL for row objects over one reusable ODBC statement handle. The operations build their
 * text and pass it to run, which closes any earlier cursor, prepares, binds and executes. After a
 * query with fetchRows the cursor stays open, and cursor_obj_ names the one object that fetch will
 * serve. Changes set dirty_, which a commit, a rollback or switching autocommit on clears.
 */
#include "base_class/TxObject.h"

#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/DBConnectionPool.h"
#include "base_class/DBObj.h"
#include "base_class/DBTable.h"
#include "base_class/OdbcApi.h"
#include "util/Debug.h"

TxObject::TxObject(DBConnectionPool* pool) : pool_(pool) {
  if (pool_) conn_ = pool_->getConnection();
  if (!conn_)
    dprintfx(D_ALWAYS, "%s: No database connection could be had from the pool.\n", __PRETTY_FUNCTION__);
}

// A connection that is not connected is dropped, so the null tests on conn_ in the other methods
// cover this case too. pool_ stays null, which keeps the destructor from releasing the caller's
// connection.
TxObject::TxObject(DBConnection* connection) : conn_(connection) {
  if (conn_ && !conn_->isConnected()) {
    dprintfx(D_ALWAYS, "%s: Connection %d is not connected.\n", __PRETTY_FUNCTION__, conn_->id());
    conn_ = nullptr;
  }
}

TxObject::~TxObject() {
  if (conn_ && conn_->isConnected()) {
    closeCursor();
    if (stmt_ != SQL_NULL_HSTMT) conn_->api()->FreeHandle(SQL_HANDLE_STMT, stmt_);
    if (turned_off_autocommit_ && !conn_->autoCommit()) {
      // dirty_ decides only the message: a transaction opened by reads alone is ended as well.
      if (dirty_) {
        dprintfx(D_ALWAYS, "%s: Rolling back work that was not committed.\n", __PRETTY_FUNCTION__);
      }
      // The rollback must come before autocommit is switched on, as that switch commits under ODBC
      // and would store the abandoned work.
      conn_->endTransaction(false);
      conn_->setAutoCommit(true);
    }
  }
  stmt_ = SQL_NULL_HSTMT;
  if (pool_ && conn_) pool_->releaseConnection(conn_);
}

// The handle stays allocated for the next statement. Under ODBC, bindings outlive SQL_CLOSE, so
// without the unbind and the reset a later statement could use buffers of an object that is gone.
void TxObject::closeCursor() {
  if (stmt_ == SQL_NULL_HSTMT) return;
  const OdbcApi* api = conn_->api();
  api->FreeStmt(stmt_, SQL_CLOSE);
  api->FreeStmt(stmt_, SQL_UNBIND);
  api->FreeStmt(stmt_, SQL_RESET_PARAMS);
  cursor_obj_ = nullptr;
}

// Call it before closeCursor: ODBC discards a handle's diagnostics at the next call on that
// handle. The connection's diagnostic stands in when the statement has none or was never
// allocated.
void TxObject::fail(const char* what, const string& sql) {
  string why = stmt_ != SQL_NULL_HSTMT ? conn_->diagnostic(SQL_HANDLE_STMT, stmt_) : string();
  if (why.empty()) why = conn_->diagnostic(SQL_HANDLE_DBC, conn_->handle());
  dprintfx(D_ALWAYS, "TxObject::%s: Statement failed: %s [%s]\n", what, why.c_str(), sql.c_str());
}

bool TxObject::conditionText(const char* what, const DBTable& table, const DBCondition* condition,
                             bool withOrder, string* out) {
  *out = string();
  if (!condition) return true;
  string why;
  if (condition->sqlText(table, withOrder, out, &why)) return true;
  dprintfx(D_ALWAYS, "TxObject::%s: Refused: %s.\n", what, why.c_str());
  return false;
}

int TxObject::run(const char* what, const string& sql, DBObj* bindObj, const DBCondition* condition,
                  bool noDataOk) {
  const OdbcApi* api = conn_->api();
  closeCursor();
  if (stmt_ == SQL_NULL_HSTMT) {
    SQLRETURN rc = api->AllocHandle(SQL_HANDLE_STMT, conn_->handle(), &stmt_);
    if (!SQL_SUCCEEDED(rc)) {
      stmt_ = SQL_NULL_HSTMT;
      fail(what, sql);
      return rc < 0 ? rc : SQL_ERROR;
    }
  }
  dprintfx(D_FULLDEBUG, "TxObject::%s: %s\n", what, sql.c_str());
  SQLRETURN rc = api->Prepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (!SQL_SUCCEEDED(rc)) {
    fail(what, sql);
    closeCursor();
    return rc < 0 ? rc : SQL_ERROR;
  }
  // Parameters are numbered from 1, the object's columns before the condition's values. An update
  // of two columns binds them as 1 and 2, bind_param answers 2, and the condition starts at 3.
  int next = 1;
  if (bindObj) {
    int n = bindObj->bind_param(stmt_, next);
    if (n < 0) {
      fail(what, sql);
      closeCursor();
      return SQL_ERROR;
    }
    next += n;
  }
  if (condition && condition->bind(*api, stmt_, next) < 0) {
    fail(what, sql);
    closeCursor();
    return SQL_ERROR;
  }
  rc = api->Execute(stmt_);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || (noDataOk && rc == SQL_NO_DATA)) {
    // Execute has read the values, so the handle need not point into the caller's object any
    // longer; a result stays open for fetching.
    api->FreeStmt(stmt_, SQL_RESET_PARAMS);
    return 0;
  }
  fail(what, sql);
  closeCursor();
  // Without noDataOk, SQL_NO_DATA (100) ends up here and becomes SQL_ERROR (-1), so a failure is
  // never a positive number.
  return rc < 0 ? rc : SQL_ERROR;
}

int TxObject::setAutoCommit(bool on) {
  if (!conn_) return -1;
  closeCursor();
  if (on && !conn_->autoCommit() && dirty_) {
    // Switching autocommit on commits under ODBC; say so rather than hide it.
    dprintfx(D_FULLDEBUG, "%s: Switching autocommit on commits the open work.\n", __PRETTY_FUNCTION__);
  }
  if (conn_->setAutoCommit(on) != 0) return -1;
  // Tells the destructor to end the transaction; if autocommit was never switched off through this
  // object, the destructor leaves the transaction to the caller.
  if (!on) turned_off_autocommit_ = true;
  if (on) dirty_ = false;
  return 0;
}

int TxObject::query(DBObj& obj, const DBCondition* condition, bool fetchRows) {
  if (!conn_) return -1;
  string sql = obj.getSelectStatement(true);
  if (sql.empty()) {
    dprintfx(D_ALWAYS, "TxObject::query: Refused: the column mask 0x%llx selects no column of %s.\n",
             static_cast<unsigned long long>(obj._columns), obj.table().name());
    return -1;
  }
  string where;
  if (!conditionText("query", obj.table(), condition, true, &where)) return -1;
  sql += where;
  if (run("query", sql, nullptr, condition, false) != 0) return -1;
  if (!fetchRows) {
    closeCursor();
    return 0;
  }
  if (obj.bind_col(stmt_) != 0) {
    fail("query", sql);
    closeCursor();
    return -1;
  }
  // Set only once the columns are bound; until then fetch refuses the object.
  cursor_obj_ = &obj;
  return 0;
}

int TxObject::fetch(DBObj& obj) {
  if (!conn_) return -1;
  // Another statement run on this TxObject, or a commit or rollback, closes the cursor and clears
  // cursor_obj_, so a read cannot be continued after it.
  if (cursor_obj_ != &obj) {
    dprintfx(D_ALWAYS, "TxObject::fetch: Refused: no open query reads into this %s object.\n",
             obj.table().name());
    return -1;
  }
  SQLRETURN rc = conn_->api()->Fetch(stmt_);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    obj.fetch_col();
    ++obj._copyCount;
    return 0;
  }
  if (rc == SQL_NO_DATA) return 100;
  fail("fetch", string(obj.table().name()));
  return -1;
}

int TxObject::close(DBObj& obj) {
  if (!conn_) return -1;
  // Closing an object the cursor does not belong to succeeds without effect, so it cannot end
  // another object's read.
  if (cursor_obj_ == &obj) closeCursor();
  return 0;
}

int TxObject::insert(DBObj& obj, bool commitNow) {
  if (!conn_) return SQL_ERROR;
  string sql = obj.getInsertStatement();
  if (sql.empty()) {
    dprintfx(D_ALWAYS, "TxObject::insert: Refused: the column mask 0x%llx selects no column of %s.\n",
             static_cast<unsigned long long>(obj._columns), obj.table().name());
    return SQL_ERROR;
  }
  int rc = run("insert", sql, &obj, nullptr, false);
  if (rc != 0) return rc;
  dirty_ = true;
  if (commitNow && commit() != 0) return SQL_ERROR;
  return 0;
}

// Unlike del, this accepts a null condition, which adds no restriction on the rows.
int TxObject::update(DBObj& obj, const DBCondition* condition) {
  if (!conn_) return -1;
  string sql = obj.getUpdateStatement(true);
  if (sql.empty()) {
    dprintfx(D_ALWAYS, "TxObject::update: Refused: the column mask 0x%llx selects no column of %s.\n",
             static_cast<unsigned long long>(obj._columns), obj.table().name());
    return -1;
  }
  string where;
  if (!conditionText("update", obj.table(), condition, false, &where)) return -1;
  sql += where;
  if (run("update", sql, &obj, condition, true) != 0) return -1;
  dirty_ = true;
  return 0;
}

int TxObject::del(DBObj& obj, const DBCondition* condition) {
  if (!conn_) return -1;
  if (!condition) {
    dprintfx(D_ALWAYS, "TxObject::del: Refused: deleting from %s needs a condition.\n", obj.table().name());
    return -1;
  }
  string sql = obj.getDeleteStatement(true);
  string where;
  if (sql.empty() || !conditionText("del", obj.table(), condition, false, &where)) return -1;
  sql += where;
  if (run("del", sql, nullptr, condition, true) != 0) return -1;
  dirty_ = true;
  return 0;
}

int TxObject::count(const char* tableName, const DBCondition* condition) {
  if (!conn_) return -1;
  const DBTable* table = DBTable::find(tableName);
  if (!table) {
    dprintfx(D_ALWAYS, "TxObject::count: Refused: there is no table \"%s\".\n", tableName ? tableName : "");
    return -1;
  }
  string where;
  if (!conditionText("count", *table, condition, false, &where)) return -1;
  string sql = string("SELECT COUNT(*) FROM ") + table->name() + where;
  if (run("count", sql, nullptr, condition, false) != 0) return -1;
  const OdbcApi* api = conn_->api();
  SQLBIGINT n = 0;
  SQLLEN ind = 0;
  SQLRETURN rc = api->BindCol(stmt_, 1, SQL_C_SBIGINT, &n, 0, &ind);
  if (SQL_SUCCEEDED(rc)) rc = api->Fetch(stmt_);
  if (!SQL_SUCCEEDED(rc)) {
    fail("count", sql);
    closeCursor();
    return -1;
  }
  // Unbinds n and ind, which live in this call's frame; the failure path above does the same
  // before it returns.
  closeCursor();
  return ind == SQL_NULL_DATA ? 0 : static_cast<int>(n);
}

int TxObject::commit() {
  if (!conn_) return -1;
  closeCursor();
  if (conn_->endTransaction(true) != 0) return -1;
  dirty_ = false;
  return 0;
}

int TxObject::rollback() {
  if (!conn_) return -1;
  closeCursor();
  if (conn_->endTransaction(false) != 0) return -1;
  dirty_ = false;
  return 0;
}

int TxObject::createTable(DBObj& obj) {
  if (!conn_) return -1;
  string sql = obj.table().createStatement();
  if (run("createTable", sql, nullptr, nullptr, false) != 0) return -1;
  closeCursor();
  // Counts as open work because some databases keep table creation inside the transaction, where a
  // rollback undoes it.
  dirty_ = true;
  return 0;
}
