// DBConnectionPool keeps a bounded set of open connections to one data
// source and lends them out one owner at a time.
//
// Instance() is the process's one pool (never destroyed); tests and tools may
// also make their own. init(dsn, user, password, schema, min, max, onError,
// arg) opens min connections at once (at least one) and allows up to max
// (never below min); it answers the number opened, and availableCount() then
// says how many are idle (below 1: the database cannot be reached). A second
// init first ends the earlier one. onError, when given, is called with the
// data source and the secret-free diagnostic each time a connection of the
// pool cannot be opened. The password is kept only to open connections and
// is never logged (log lines show "********").
//
// getConnection() lends an idle connection, opens a new one while fewer than
// max are open, and otherwise waits at most wait_ms for one to come back;
// null when none can be had. releaseConnection() takes it back; a connection
// the driver reported broken is closed instead of being kept. terminate()
// closes the idle connections at once and each lent one when it comes back.
// Thread-safe: every member takes the pool's mutex; no database call is made
// while it is held. REQUIRES: every lent connection is back before a pool is
// destroyed.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "thread/Semaphore.h"
#include "util/String.h"

class DBConnection;

class DBConnectionPool {
 public:
  using ErrorHandler = void (*)(const char* dsn, const char* diagnostic, void* arg);
  static constexpr int kDefaultWaitMs = 10000;

  static DBConnectionPool* Instance();

  DBConnectionPool();
  DBConnectionPool(const DBConnectionPool&) = delete;
  DBConnectionPool& operator=(const DBConnectionPool&) = delete;
  ~DBConnectionPool();

  int init(const char* dsn, const char* user, const char* password, const char* schema, int minConnections,
           int maxConnections, ErrorHandler onError = nullptr, void* arg = nullptr);
  int availableCount();
  // Connections open now, lent or idle.
  int openCount();
  DBConnection* getConnection(int wait_ms = kDefaultWaitMs);
  void releaseConnection(DBConnection* connection);
  void terminate();

 private:
  struct Settings {
    string dsn;
    string user;
    string schema;
    std::string password;
    ErrorHandler on_error = nullptr;
    void* arg = nullptr;
  };

  // Opens one connection outside the lock; null on failure (reported).
  DBConnection* open(const Settings& s, int id);
  void terminateLocked(std::vector<DBConnection*>* to_close);

  Mutex lock_;
  Condition returned_;
  bool ready_ = false;
  int max_ = 0;
  int open_ = 0;  // lent + idle + being opened
  int next_id_ = 1;
  int generation_ = 0;  // counts terminations; a connection opened across one is stale
  Settings settings_;
  std::vector<DBConnection*> idle_;
  std::set<DBConnection*> lent_;
  std::set<DBConnection*> orphans_;  // lent before a terminate or re-init
};
