/*
 * Each step builds on what the one before left in the members: open() fills in the DSN and stacks
 * the store on a transaction and the transaction on the pool, cluster() finds and keeps the
 * cluster id through that store, and readRound() needs that id after commit(). A failing step
 * mostly goes through fail(), which hands the result code back, so reporting and returning are one
 * statement. The destructor takes the stack down in reverse.
 */
#include "dbconfig/CvrConfigSession.h"

#include "base_class/DBConnectionPool.h"
#include "base_class/DBLibrary.h"
#include "base_class/TxObject.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMasterConfig.h"
#include "dbconfig/ConfigStore.h"
#include "dbconfig/CvConfigDB.h"
#include "util/CvError.h"
#include "util/Debug.h"

namespace {
const char kFunction[] = "cvr_config";
}  // namespace

int CvrConfigSession::fail(CvError** error, int rc, const std::string& text) {
  // Logged before the slot is looked at, so a second failure still shows in the debug log although
  // *error keeps the first one.
  dprintfx(D_FULLDEBUG, "%s: %s\n", kFunction, text.c_str());
  // The error speaks for the program that called (its message name).
  const char* program = dprintf_command();
  if (!program || !*program) program = kFunction;
  if (error && !*error) *error = new CvError(1, CvError::SEVERROR, nullptr, "%s: %s", program, text.c_str());
  return rc;
}

std::string CvrConfigSession::local_cluster_name() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->getMyName().c_str() : "default";
}

CvrConfigSession::CvrConfigSession(CvError** error) : error_(error) {}

CvrConfigSession::~CvrConfigSession() {
  // The store works on *tx_ and tx_ on a connection of the pool, so the order is store,
  // transaction, pool.
  store_.reset();
  if (tx_ && !committed_) tx_->rollback();
  tx_.reset();
  DBConnectionPool::Instance()->terminate();
}

int CvrConfigSession::open() {
  CvMasterConfig master;
  try {
    master.read();
  } catch (CvError* e) {
    // The caught error is owned here: it either moves into the caller's slot or is deleted, so
    // that an earlier error is kept and nothing leaks.
    if (!*error_) {
      *error_ = e;
    } else {
      delete e;
    }
    return kBadArgument;
  }
  if (!master.source_is_db())
    return fail(error_, kNoCorvaDB,
                "The master configuration file " + std::string(master.file().c_str()) +
                    " names no configuration database (CorvaDB).");
  if (!DBLibrary::init("libodbc.so")) return fail(error_, kNoLibrary, "The ODBC library cannot be opened.");
  dsn_ = master.db().c_str();
  configurator_ = master.configurator().c_str();
  if (!CvConfigDB::initDBConnectionPool(dsn_.c_str(), 1, 1))
    return fail(error_, kNoConnection,
                "Cannot connect to the database defined by the DSN stanza " + dsn_ + ".");
  tx_.reset(new TxObject(DBConnectionPool::Instance()));
  if (!tx_->getConnection() || tx_->setAutoCommit(false) != 0)
    return fail(error_, kNoConnection, "Cannot get a connection from the database connection pool.");
  store_.reset(new ConfigStore(*tx_));
  return kOk;
}

int CvrConfigSession::cluster() {
  std::string name = local_cluster_name();
  if (!store_->hasTables()) {
    tx_->rollback();
    return fail(error_, kDatabaseFailed,
                "The database " + dsn_ + " holds no configuration tables; initialise it with cvrconfig -i.");
  }
  // Negative is a failed read and 0 an unknown cluster; only a positive id is kept, and
  // readRound() answers -1 while cluster_ is still 0.
  int id = store_->clusterId(name, false);
  if (id < 0) return fail(error_, kDatabaseFailed, "Cannot read the cluster table of " + dsn_ + ".");
  if (id == 0)
    return fail(error_, kDatabaseFailed,
                "The database " + dsn_ + " holds no configuration of cluster " + name +
                    "; initialise it with cvrconfig -i.");
  cluster_ = id;
  return id;
}

int CvrConfigSession::commit() {
  if (tx_->commit() != 0) return fail(error_, kDatabaseFailed, "Cannot commit the change to " + dsn_ + ".");
  // Set only after the commit succeeded, so the destructor still rolls back a failed one.
  committed_ = true;
  return kOk;
}

int CvrConfigSession::failed(const char* what) {
  return fail(error_, kDatabaseFailed, std::string(what) + " in " + dsn_ + " failed.");
}

int CvrConfigSession::readRound(std::vector<std::string>& hosts, std::string& rsh) {
  hosts.clear();
  rsh.clear();
  std::vector<string> names;
  int rc = cluster_ > 0 ? 0 : -1;
  if (rc == 0 && CvConfigDB::readRegisteredHostNames(*tx_, cluster_, names) < 0) rc = -1;
  if (rc == 0) {
    // An id of 0 is no failure: rsh stays empty and the hosts are still returned. Only a negative
    // id, or keyword() setting the flag, makes the round unreadable.
    int id = store_->find(cluster_, CV_ClusterType, "default", 0);
    bool failed = id < 0;
    if (id > 0) store_->keyword(cluster_, id, "CV_RSH_COMMAND", &rsh, &failed);
    if (failed) rc = -1;
  }
  // Only reads since the commit: nothing of the change is undone.
  tx_->rollback();
  if (rc != 0) {
    dprintfx(D_ALWAYS, "%s: Reading the registered hosts of %s failed.\n", kFunction, dsn_.c_str());
    hosts.clear();
    rsh.clear();
    return -1;
  }
  for (const string& n : names) hosts.emplace_back(n.c_str());
  return 0;
}
