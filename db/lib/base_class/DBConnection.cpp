/*
 * Opens and closes one ODBC connection, switches its transaction mode and turns driver errors into
 * log text. connect() fills missing arguments from process-wide defaults that setDBinfo() stores
 * under a lock, then takes a reference on the driver manager library; a failed attempt gives it
 * back at once, a successful one keeps it until disconnect(). Failures reported by the driver pass
 * through diagnostic(), which masks the password and notes a lost connection. The password
 * therefore stays in the object after connecting, until dropSecret() or the next real connect().
 */
#include "base_class/DBConnection.h"

#include <string.h>

#include <mutex>

#include "base_class/DBLibrary.h"
#include "base_class/DriverPin.h"
#include "base_class/OdbcApi.h"
#include "base_class/OdbcIniFiles.h"
#include "util/Debug.h"

namespace {

constexpr const char* kHidden = "********";
constexpr int kMaxDiagRecords = 8;

// Defaults shared by all connections of the process; lock guards every other field.
struct DBInfo {
  std::mutex lock;
  string database;
  string user;
  string schema;
  std::string password;
};

DBInfo& dbInfo() {
  static DBInfo* info = new DBInfo;  // never destroyed: used until exit
  return *info;
}

// clear() alone would leave the bytes in the buffer, and an optimiser may drop a plain memset
// whose result is not read; explicit_bzero is kept.
void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

// ODBC declares its input strings non-const, hence the cast. The pointer holds only while s is
// unchanged.
SQLCHAR* sqlText(const string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

}  // namespace

void DBConnection::setDBinfo(const char* database, const char* user, const char* password,
                             const char* schema) {
  DBInfo& info = dbInfo();
  std::lock_guard<std::mutex> g(info.lock);
  info.database = database;
  info.user = user;
  info.schema = schema ? schema : user;
  // Wiped before the assignment, which could otherwise move to a new buffer and leave the old
  // bytes behind. A null password leaves the default empty.
  wipe(info.password);
  if (password) info.password = password;
}

DBConnection::DBConnection(SQLHENV env, bool pooled, int id) : env_arg_(env), pooled_(pooled), id_(id) {}

// Disconnecting comes first because its error text is still masked with password_.
DBConnection::~DBConnection() {
  disconnect();
  dropSecret();
}

void DBConnection::dropSecret() {
  wipe(password_);
}

// Answers SQL_SUCCESS or SQL_SUCCESS_WITH_INFO when connected, otherwise a negative status. On an
// open connection the arguments are ignored.
int DBConnection::connect(const char* database, const char* user, const char* password, const char* schema) {
  if (isConnected()) {
    dprintfx(D_FULLDEBUG, "%s: Connection %d is already connected to %s.\n", __PRETTY_FUNCTION__, id_,
             database_.c_str());
    return SQL_SUCCESS;
  }
  dropSecret();
  {
    DBInfo& info = dbInfo();
    std::lock_guard<std::mutex> g(info.lock);
    database_ = database ? string(database) : info.database;
    user_ = user ? string(user) : info.user;
    // An explicit database or user makes the schema follow the user, so connect("db2", nullptr,
    // nullptr, nullptr) uses the default user's name as schema, not the default schema.
    schema_ = schema ? string(schema) : (database || user ? user_ : info.schema);
    if (password) {
      password_ = password;
    } else if (!database && !user) {
      password_ = info.password;
    }
  }
  broken_ = false;
  last_error_ = "";
  if (database_.empty()) {
    last_error_ = "no data source name is set";
    dprintfx(D_ALWAYS, "%s: Cannot connect: %s.\n", __PRETTY_FUNCTION__, last_error_.c_str());
    return SQL_ERROR;
  }
  // A root process takes its data source and the driver library it loads
  // only from files that nobody else can change.
  std::string refused;
  if (!OdbcIniFiles::trusted(&refused)) {
    last_error_ = refused.c_str();
    return SQL_ERROR;
  }
  SQLHENV env = SQL_NULL_HENV;
  // From here each failing path must call unacquire() once and clear api_.
  if (!DBLibrary::acquire(&api_, &env)) {
    api_ = nullptr;
    last_error_ = "the ODBC driver manager cannot be loaded";
    dprintfx(D_ALWAYS, "%s: Cannot connect to %s: %s.\n", __PRETTY_FUNCTION__, database_.c_str(),
             last_error_.c_str());
    return SQL_ERROR;
  }
  // The caller's environment replaces the library's, but the library reference is still held.
  if (env_arg_) env = env_arg_;
  dprintfx(D_FULLDEBUG, "%s: Connection %d: connecting to %s as user %s, password %s, schema %s.\n",
           __PRETTY_FUNCTION__, id_, database_.c_str(), user_.c_str(), kHidden, schema_.c_str());

  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLRETURN rc = api_->AllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(rc)) {
    last_error_ = string::format("cannot allocate a connection handle (status %d)", static_cast<int>(rc));
    // Replaces the generic text above if the driver has records. It needs api_, so it runs before
    // the release.
    if (env != SQL_NULL_HENV) diagnostic(SQL_HANDLE_ENV, env);
    dprintfx(D_ALWAYS, "%s: Cannot connect to %s: %s.\n", __PRETTY_FUNCTION__, database_.c_str(),
             last_error_.c_str());
    DBLibrary::unacquire();
    api_ = nullptr;
    // Positive statuses that are not success become SQL_ERROR, so callers can test for a negative
    // result.
    return rc < 0 ? rc : SQL_ERROR;
  }
  // The login timeout must be set before Connect to apply to it; ODBC takes the integer in the
  // pointer argument.
  api_->SetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login_timeout_)), 0);

  SQLCHAR* u = user_.empty() ? nullptr : sqlText(user_);
  SQLCHAR* p = password_.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(password_.data());
  DriverPin pin;
  rc = api_->Connect(dbc, sqlText(database_), SQL_NTS, u, u ? SQL_NTS : 0, p, p ? SQL_NTS : 0);
  pin.keepNewObjects();
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    // Read before FreeHandle, which discards the handle's records.
    string why = diagnostic(SQL_HANDLE_DBC, dbc);
    if (why.empty())
      last_error_ = why = string::format("the driver answered status %d", static_cast<int>(rc));
    dprintfx(D_ALWAYS, "%s: Connection %d: cannot connect to %s as user %s (status %d): %s\n",
             __PRETTY_FUNCTION__, id_, database_.c_str(), user_.c_str(), static_cast<int>(rc), why.c_str());
    api_->FreeHandle(SQL_HANDLE_DBC, dbc);
    DBLibrary::unacquire();
    api_ = nullptr;
    return rc < 0 ? rc : SQL_ERROR;
  }
  if (rc == SQL_SUCCESS_WITH_INFO) {
    string info = diagnostic(SQL_HANDLE_DBC, dbc);
    // diagnostic() has stored the warnings as an error, but the connect succeeded.
    last_error_ = "";
    dprintfx(D_FULLDEBUG, "%s: Connection %d: connected with warnings: %s\n", __PRETTY_FUNCTION__, id_,
             info.c_str());
  }
  dbc_ = dbc;
  // ODBC connections start in autocommit mode.
  auto_commit_ = true;
  return rc;
}

// The handle and the library reference are released even when the driver reports a failure, so the
// object can connect again.
int DBConnection::disconnect() {
  if (!isConnected()) return 0;
  int result = 0;
  // ODBC also refuses to disconnect while a transaction is open.
  if (!auto_commit_) {
    // Nothing half-done may stay behind when an owner forgot its transaction.
    api_->EndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  }
  SQLRETURN rc = api_->Disconnect(dbc_);
  if (!SQL_SUCCEEDED(rc)) {
    string why = diagnostic(SQL_HANDLE_DBC, dbc_);
    dprintfx(D_ALWAYS, "%s: Connection %d: disconnect from %s failed: %s\n", __PRETTY_FUNCTION__, id_,
             database_.c_str(), why.c_str());
    result = rc < 0 ? rc : SQL_ERROR;
  }
  api_->FreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = SQL_NULL_HDBC;
  api_ = nullptr;
  auto_commit_ = true;
  // Released last, since the calls above go through the library's functions.
  DBLibrary::unacquire();
  return result;
}

int DBConnection::setAutoCommit(bool on) {
  if (!isConnected()) return -1;
  SQLRETURN rc = api_->SetConnectAttr(
      dbc_, SQL_ATTR_AUTOCOMMIT,
      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)), 0);
  if (!SQL_SUCCEEDED(rc)) {
    string why = diagnostic(SQL_HANDLE_DBC, dbc_);
    dprintfx(D_ALWAYS, "%s: Connection %d: cannot switch autocommit %s: %s\n", __PRETTY_FUNCTION__, id_,
             on ? "on" : "off", why.c_str());
    return -1;
  }
  // Changed only after the driver agreed, because disconnect() relies on it to decide on a
  // rollback. Switching autocommit on commits an open transaction, as ODBC defines.
  auto_commit_ = on;
  return 0;
}

// Leaves the autocommit mode as it is; with it off, the next statement starts a new transaction.
int DBConnection::endTransaction(bool commit) {
  if (!isConnected()) return -1;
  SQLRETURN rc = api_->EndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK);
  if (!SQL_SUCCEEDED(rc)) {
    string why = diagnostic(SQL_HANDLE_DBC, dbc_);
    dprintfx(D_ALWAYS, "%s: Connection %d: %s failed: %s\n", __PRETTY_FUNCTION__, id_,
             commit ? "commit" : "rollback", why.c_str());
    return -1;
  }
  return 0;
}

// Joins up to kMaxDiagRecords records, numbered from 1, as in "[08S01] (0) link failure; [HY000]
// (0) other". An empty answer leaves last_error_ untouched, which lets callers set a fallback.
string DBConnection::diagnostic(SQLSMALLINT handle_type, SQLHANDLE handle) {
  string out;
  if (!api_ || handle == SQL_NULL_HANDLE) return out;
  for (SQLSMALLINT rec = 1; rec <= kMaxDiagRecords; ++rec) {
    SQLCHAR state[8] = {0};
    SQLINTEGER native = 0;
    SQLCHAR msg[1024] = {0};
    SQLSMALLINT len = 0;
    SQLRETURN rc = api_->GetDiagRec(handle_type, handle, rec, state, &native, msg, sizeof msg, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    // SQLSTATE class 08 is the connection exceptions.
    if (state[0] == '0' && state[1] == '8') broken_ = true;
    if (!out.empty()) out += "; ";
    out += string::format("[%s] (%d) %s", reinterpret_cast<char*>(state), static_cast<int>(native),
                          reinterpret_cast<char*>(msg));
  }
  out = scrub(out.c_str());
  if (!out.empty()) last_error_ = out;
  return out;
}

string DBConnection::scrub(const char* text) const {
  // An empty search text matches at every position, so the loop below would never end.
  if (password_.empty()) return string(text);
  std::string s(text ? text : "");
  // The search resumes after the inserted mask. With the password "*", starting again at the same
  // place would match the mask itself forever.
  for (size_t at = s.find(password_); at != std::string::npos; at = s.find(password_, at + strlen(kHidden))) {
    s.replace(at, password_.size(), kHidden);
  }
  return string(s.c_str());
}
