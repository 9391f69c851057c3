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
// kDatabaseFailed.
// After a commit, readRound() reads what reconfiguring the cluster needs:
// the local cluster's registered hosts (in their order) and its remote
// shell (the CV_RSH_COMMAND keyword of the cluster's global keywords, empty
// when it has none); 0, or -1 when they cannot be read (logged; the
// committed change is not touched, and the read's own transaction is
// ended either way). configurator() is the master file's configurator
// program, read by open(). Every failure puts a CvError into the caller's error slot
// (unless one is there already); the password is never logged or put into
// an error.
// Ownership: the session owns its transaction and store; the error slot is
// the caller's. Not thread-safe: one session at a time per process (it uses
// DBConnectionPool::Instance()).
#pragma once

#include <memory>
#include <string>
#include <vector>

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
    kNotReconfigured = -12,
  };

  explicit CvrConfigSession(CvError** error);
  ~CvrConfigSession();
  CvrConfigSession(const CvrConfigSession&) = delete;
  CvrConfigSession& operator=(const CvrConfigSession&) = delete;

  int open();
  // The local cluster's id in a database that mode 0 initialised.
  int cluster();
  int commit();
  // REQUIRES: commit() answered kOk.
  int readRound(std::vector<std::string>& hosts, std::string& rsh);
  const std::string& configurator() const { return configurator_; }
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
  std::string configurator_;
  int cluster_ = 0;  // the local cluster's id once cluster() found it
  std::unique_ptr<TxObject> tx_;
  std::unique_ptr<ConfigStore> store_;
  bool committed_ = false;
};
