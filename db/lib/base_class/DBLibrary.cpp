#include "base_class/DBLibrary.h"

#include <dlfcn.h>

#include <mutex>

#include "base_class/OdbcApi.h"
#include "util/Debug.h"
#include "util/String.h"

namespace {

constexpr const char* kDefaultName = "libodbc.so";

std::mutex g_lock;
void* g_handle = nullptr;
OdbcApi g_api;
SQLHENV g_env = SQL_NULL_HENV;
int g_users = 0;
string g_name(kDefaultName);

// Answers the name of the first entry point the library lacks, or null.
const char* resolve(void* h, OdbcApi& api) {
#define CVR_ODBC_ENTRY(field, symbol)                                   \
  api.field = reinterpret_cast<decltype(api.field)>(dlsym(h, #symbol)); \
  if (!api.field) return #symbol;
  CVR_ODBC_ENTRY(AllocHandle, SQLAllocHandle)
  CVR_ODBC_ENTRY(FreeHandle, SQLFreeHandle)
  CVR_ODBC_ENTRY(SetEnvAttr, SQLSetEnvAttr)
  CVR_ODBC_ENTRY(SetConnectAttr, SQLSetConnectAttr)
  CVR_ODBC_ENTRY(Connect, SQLConnect)
  CVR_ODBC_ENTRY(Disconnect, SQLDisconnect)
  CVR_ODBC_ENTRY(Prepare, SQLPrepare)
  CVR_ODBC_ENTRY(Execute, SQLExecute)
  CVR_ODBC_ENTRY(BindParameter, SQLBindParameter)
  CVR_ODBC_ENTRY(BindCol, SQLBindCol)
  CVR_ODBC_ENTRY(Fetch, SQLFetch)
  CVR_ODBC_ENTRY(FreeStmt, SQLFreeStmt)
  CVR_ODBC_ENTRY(EndTran, SQLEndTran)
  CVR_ODBC_ENTRY(GetDiagRec, SQLGetDiagRec)
#undef CVR_ODBC_ENTRY
  return nullptr;
}

bool endsWith(const char* s, const char* tail) {
  int n = strlenx(s), m = strlenx(tail);
  return n >= m && strcmpx(s + n - m, tail) == 0;
}

// REQUIRES: g_lock is held.
bool loadLocked(const char* name) {
  if (g_handle) return true;
  if (!name || !*name) name = kDefaultName;
  void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  string opened(name);
  if (!h) {
    string first = dlerror();
    if (endsWith(name, ".so")) {
      opened = string(name) + ".2";
      h = dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (!h) {
      dprintfx(D_ALWAYS, "%s: Cannot load the ODBC driver manager %s: %s\n", __PRETTY_FUNCTION__, name,
               first.c_str());
      return false;
    }
  }
  OdbcApi api;
  if (const char* missing = resolve(h, api)) {
    dprintfx(D_ALWAYS, "%s: %s is not a usable ODBC driver manager: it has no %s.\n", __PRETTY_FUNCTION__,
             opened.c_str(), missing);
    dlclose(h);
    return false;
  }
  g_handle = h;
  g_api = api;
  g_name = name;
  dprintfx(D_FULLDEBUG, "%s: Loaded the ODBC driver manager %s.\n", __PRETTY_FUNCTION__, opened.c_str());
  return true;
}

// The ODBC environment is made when the first connection needs it, not at
// load: the driver manager reads its set-up files while it makes one, and a
// connection checks them first. REQUIRES: g_lock is held and the library is
// loaded.
bool environmentLocked() {
  if (g_env != SQL_NULL_HENV) return true;
  SQLHENV env = SQL_NULL_HENV;
  SQLRETURN rc = g_api.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  if (SQL_SUCCEEDED(rc)) {
    rc = g_api.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(rc)) g_api.FreeHandle(SQL_HANDLE_ENV, env);
  }
  if (!SQL_SUCCEEDED(rc)) {
    dprintfx(D_ALWAYS, "%s: %s cannot make an ODBC 3 environment (status %d).\n", __PRETTY_FUNCTION__,
             g_name.c_str(), static_cast<int>(rc));
    return false;
  }
  g_env = env;
  return true;
}

}  // namespace

bool DBLibrary::init(const char* name) {
  std::lock_guard<std::mutex> g(g_lock);
  return loadLocked(name);
}

bool DBLibrary::release() {
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_handle) return true;
  if (g_users > 0) {
    dprintfx(D_ALWAYS, "%s: %d database connections are still open; the ODBC driver manager stays loaded.\n",
             __PRETTY_FUNCTION__, g_users);
    return false;
  }
  if (g_env != SQL_NULL_HENV) g_api.FreeHandle(SQL_HANDLE_ENV, g_env);
  // The code stays mapped (no dlclose): the driver manager keeps process-wide
  // state that it cannot be counted on to give up when unloaded, and a later
  // init only opens it again.
  g_handle = nullptr;
  g_env = SQL_NULL_HENV;
  g_api = OdbcApi();
  return true;
}

bool DBLibrary::isLoaded() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_handle != nullptr;
}

bool DBLibrary::acquire(const OdbcApi** api, SQLHENV* env) {
  std::lock_guard<std::mutex> g(g_lock);
  if (!loadLocked(g_name.c_str()) || !environmentLocked()) return false;
  ++g_users;
  *api = &g_api;
  *env = g_env;
  return true;
}

void DBLibrary::unacquire() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_users > 0) --g_users;
}

const OdbcApi* DBLibrary::api() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_handle ? &g_api : nullptr;
}
