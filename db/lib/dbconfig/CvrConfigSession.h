// CvrConfigSession is the database side of one cvr_config call: it reads the
// master configuration file (CvMasterConfig) for the data source, opens the
// process's connection pool on it, takes one connection with a transaction
// (autocommit off) and gives the ConfigStore that works in it. Work that
// commit() did not commit is rolled back when the session goes, and the pool
// is terminated then.
//
// Results are cvr_config's (CvrConfig.h): open() answers kOk, kBadArgument
// (an unreadable master file), kNoCorvaDB, kNoLibrary or kNoConnection;
// cluster() the local cluster's id, or kDatabaseFailed; commit() kOk or
// kDatabaseFailed. Every failure puts a CvError into the caller's error slot
// (unless one is there already); the password is never logged or put into
// an error.
// Ownership: the session owns its transaction and store; the error slot is
// the caller's. Not thread-safe: one session at a time per process (it uses
// DBConnectionPool::Instance()).
#pragma once

#include <memory>
#include <string>

class ConfigStore;
class CvError;
class TxObject;

class CvrConfigSession {
 public:
  enum Result {
    kOk = 0,
    kBadArgument = -1,
    kNoConnection = -2,
    kConfigErrors = -3,
    kDatabaseFailed = -4,
    kNoLibrary = -10,
    kNoCorvaDB = -11,
  };

  explicit CvrConfigSession(CvError** error);
  ~CvrConfigSession();
  CvrConfigSession(const CvrConfigSession&) = delete;
  CvrConfigSession& operator=(const CvrConfigSession&) = delete;

  int open();
  // The local cluster's id in a database that mode 0 initialised.
  int cluster();
  int commit();
  // kDatabaseFailed, with "<what> in <dsn> failed." as the error.
  int failed(const char* what);
  // REQUIRES: open() answered kOk.
  ConfigStore& store() { return *store_; }

  // Logs text, puts it into *error (when error is given and empty) as the
  // calling program's message, and answers rc.
  static int fail(CvError** error, int rc, const std::string& text);
  // The local cluster: the one the configuration read last describes, as
  // the daemons name it when they look their row up
  // (CvConfigDB::getDBClusterID); "default" before any read.
  static std::string local_cluster_name();

 private:
  CvError** error_;
  std::string dsn_;
  std::unique_ptr<TxObject> tx_;
  std::unique_ptr<ConfigStore> store_;
  bool committed_ = false;
};
