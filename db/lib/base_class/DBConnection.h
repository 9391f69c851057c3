// DBConnection is one ODBC connection to the configuration database.
//
// setDBinfo() records, process-wide, the data source, user, password and
// schema that connect() uses when it is called without arguments; the schema
// defaults to the user. connect() answers 0 or 1 when connected (1: the
// driver added warnings) and a negative ODBC status on failure; the reason is
// logged and kept in lastError(). In a root process connect() first checks
// the driver manager's set-up files (OdbcIniFiles) and refuses to connect
// (SQL_ERROR, the refused file in lastError()) when one of them can be
// changed by another user. disconnect() answers 0, or the negative
// status the driver gave; the destructor disconnects.
//
// Secrets: the password is never logged, printed or kept in lastError();
// every log line shows "********" in its place, and driver diagnostics have
// any copy of it replaced the same way. The copies this class keeps are
// wiped when replaced or dropped.
//
// Table names are not qualified with the schema: they resolve in the login
// user's default schema, which is the schema every caller names (the user).
//
// Thread safety: setDBinfo may be called from any thread. One connection is
// used by one thread at a time (the pool hands a connection to one owner).
#pragma once

#include <sql.h>

#include <string>

#include "util/String.h"

struct OdbcApi;

class DBConnection {
 public:
  static void setDBinfo(const char* database, const char* user, const char* password,
                        const char* schema = nullptr);

  // env: the ODBC environment to use, null for the library's own. pooled:
  // the connection belongs to a DBConnectionPool. id: a number for the logs.
  explicit DBConnection(SQLHENV env = nullptr, bool pooled = false, int id = 0);
  DBConnection(const DBConnection&) = delete;
  DBConnection& operator=(const DBConnection&) = delete;
  virtual ~DBConnection();

  // Null arguments take the values of setDBinfo. Connecting a connected
  // object answers 0 and changes nothing.
  int connect(const char* database = nullptr, const char* user = nullptr, const char* password = nullptr,
              const char* schema = nullptr);
  // How long a connect waits for the server to answer, in seconds (from the
  // next connect on; 30 unless set). A caller that holds a lock other
  // threads wait for sets a short one.
  void setLoginTimeout(int seconds) { login_timeout_ = seconds > 0 ? seconds : kDefaultLoginTimeout; }
  int loginTimeout() const { return login_timeout_; }
  int disconnect();

  bool isConnected() const { return dbc_ != SQL_NULL_HDBC; }
  bool isPooled() const { return pooled_; }
  int id() const { return id_; }
  const char* database() const { return database_.c_str(); }
  const char* user() const { return user_.c_str(); }
  const char* schema() const { return schema_.c_str(); }
  // The diagnostic of the last failure, without secrets ("" when none).
  const char* lastError() const { return last_error_.c_str(); }
  // True once the driver reported a lost or unusable connection (SQLSTATE
  // class 08); the pool drops such connections instead of reusing them.
  bool isBroken() const { return broken_; }

  // Library-internal, valid while connected.
  SQLHDBC handle() const { return dbc_; }
  const OdbcApi* api() const { return api_; }
  bool autoCommit() const { return auto_commit_; }
  // 0 on success, -1 on failure (logged).
  int setAutoCommit(bool on);
  int endTransaction(bool commit);
  // Collects the driver's diagnostic records of a handle into one line with
  // the password replaced; keeps it as lastError() and notes a broken link.
  string diagnostic(SQLSMALLINT handle_type, SQLHANDLE handle);
  // Text with every copy of this connection's password replaced.
  string scrub(const char* text) const;

 private:
  void dropSecret();

  // A connect attempt that the server never answers must not hang the
  // caller.
  static constexpr int kDefaultLoginTimeout = 30;

  SQLHENV env_arg_;
  bool pooled_;
  int login_timeout_ = kDefaultLoginTimeout;
  int id_;
  const OdbcApi* api_ = nullptr;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool auto_commit_ = true;
  bool broken_ = false;
  string database_;
  string user_;
  string schema_;
  std::string password_;
  string last_error_;
};
