/*
 * Runs the database side of the configuration against real data sources: opening the connection
 * pool, reading the location file, finding the local cluster's id and keeping the registered
 * hosts. The location record, the local cluster and the pool belong to the process, so the
 * fixtures set them before a test and clear them after it. Tables are prepared over a connection
 * apart from the pool, while the calls under test go through the pool. A usual test therefore
 * loads the location record, opens the pool, names a local cluster and only then asks for ids or
 * hosts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "OdbcTestEnv.h"
#include "base_class/DBConnection.h"
#include "base_class/DBCondition.h"
#include "base_class/DBConnectionPool.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TCV_RegisteredHost.h"
#include "base_class/TxObject.h"
#include "dbconfig/CfgLocData.h"
#include "dbconfig/CvConfigDB.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMasterConfig.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/TempDir.h"

namespace {

// Contains both '=' and '#', so a reader that split at the last '=' or took '#' inside a value for
// a comment would get it wrong.
constexpr const char* kPassword = "Pw-9f#x=q";

// The location files hold passwords: root's alone to read.
void writeFile(const std::string& path, const std::string& text) {
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before its mode is changed and before a reader opens it.
  std::ofstream(path) << text;
  chmod(path.c_str(), 0600);
}

// Each test: an empty SQLite database, the location data read from a file
// of the test's own (so the machine's is never consulted), and no local
// cluster. The process's pool is closed again at the end.
class CvConfigDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // GTEST_SKIP returns from SetUp and the test body is not run, but gtest still calls TearDown,
    // which must therefore cope with a pool that was never opened.
    if (!OdbcTestEnv::get().reset(OdbcTestEnv::kSqliteDsn, &why)) GTEST_SKIP() << why;
    ASSERT_FALSE(dir_.path().empty());
    std::string loc = dir_.file("cfgloc");
    writeFile(loc, std::string("type = sqlite\nuser = corva\npassword = ") + kPassword + "\n");
    ASSERT_EQ(get_cfglocData(loc.c_str()), 0);
  }
  void TearDown() override {
    DBConnectionPool::Instance()->terminate();
    setLocalCluster(nullptr);
    cfglocData.clear();
  }

  static void setLocalCluster(const char* name) {
    if (!name) {
      CvConfig::set_this_cluster(nullptr);
      return;
    }
    // The name is set before the cluster becomes the process's own, so nothing can look up an id
    // for a cluster that has no name yet.
    CvCluster* c = CvCluster::createNew();
    c->setMyName(name);
    CvConfig::set_this_cluster(c);
  }

  // Creates the cluster table with the given rows.
  static void clusterRows(const std::vector<std::pair<int, const char*>>& rows) {
    DBConnection conn;
    int rc = conn.connect(OdbcTestEnv::kSqliteDsn, "", "");
    // Both 0 and 1 count as connected. A failed ASSERT here leaves only this helper and the caller
    // runs on, so a test that must stop has to check HasFatalFailure() itself.
    ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
    TxObject tx(&conn);
    TCV_Cluster row;
    ASSERT_EQ(tx.createTable(row), 0);
    for (const auto& [id, name] : rows) {
      // One row object serves for the whole list; both columns are set on each turn, so no value
      // of the previous row is stored again.
      row.set_clusterID(id);
      row.set_cluster_name(name);
      ASSERT_EQ(tx.insert(row, false), 0) << name;
    }
  }

  static bool poolGivesAConnection() {
    TxObject tx(DBConnectionPool::Instance());
    return tx.getConnection() != nullptr;
  }

  TempDir dir_{"cvrdbcfg"};
};

// The cases share the process's pool and run in order. The second follows an open pool of 2 and
// must end with 0 available, the third must then open afresh with 1.
TEST_F(CvConfigDBTest, PoolIsReadyOnlyOnAReachableDataSource) {
  struct Case {
    const char* dsn;
    int min, max;
    bool ready;
  } cases[] = {
      {OdbcTestEnv::kSqliteDsn, 2, 5, true},
      {"corva_no_such_dsn", 2, 5, false},  // also closes the pool opened before
      {OdbcTestEnv::kSqliteDsn, 1, 5, true},
      {"", 1, 5, false},
      {nullptr, 1, 5, false},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE cannot take the null name of the last case, so a text stands in for it.
    SCOPED_TRACE(c.dsn ? c.dsn : "(null)");
    CaptureLog log(0);
    int rc = CvConfigDB::initDBConnectionPool(c.dsn, c.min, c.max);
    if (c.ready) {
      // Success is any value but 0 here, the reverse of the other calls in these tests, where 0 is
      // success.
      EXPECT_NE(rc, 0);
      // The minimum is opened at once: 2 connections for {2, 5}, 1 for {1, 5}. The count is taken
      // before poolGivesAConnection() asks for a connection.
      EXPECT_EQ(DBConnectionPool::Instance()->availableCount(), c.min);
      EXPECT_TRUE(poolGivesAConnection());
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(DBConnectionPool::Instance()->availableCount(), 0);
      EXPECT_FALSE(poolGivesAConnection());
      EXPECT_NE(log.text().find("CvConfig::initDBConnectionPool"), std::string::npos) << log.text();
    }
  }
}

TEST_F(CvConfigDBTest, PoolLogsInAsTheLocationUserAndNeverShowsThePassword) {
  // One capture at full debug spans a login that works and one that fails, so the password is
  // looked for in the messages of both paths.
  CaptureLog log(D_FULLDEBUG);
  ASSERT_NE(CvConfigDB::initDBConnectionPool(OdbcTestEnv::kSqliteDsn, 2, 5), 0);
  ASSERT_EQ(CvConfigDB::initDBConnectionPool("corva_no_such_dsn", 2, 5), 0);
  EXPECT_NE(log.text().find("to corva_sqlite as user corva"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find(kPassword), std::string::npos) << log.text();
}

TEST_F(CvConfigDBTest, ClusterIdIsTheRowNamedAfterTheLocalCluster) {
  // The row twin 12 is inserted before twin 11, so an answer of 11 cannot come from taking the
  // first row stored.
  clusterRows({{4, "alpha"}, {7, "default"}, {9, "o'hare"}, {12, "twin"}, {11, "twin"}});
  ASSERT_NE(CvConfigDB::initDBConnectionPool(OdbcTestEnv::kSqliteDsn, 2, 5), 0);
  struct Case {
    const char* cluster;
    int id;
  } cases[] = {
      {"default", 7}, {"alpha", 4}, {"o'hare", 9},        {"twin", 11},  // the lowest id of a repeated name
      {"beta", -1},   {"", -1},     {"x' or '1'='1", -1},                // text is a value, never SQL
      {"ALPHA", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cluster);
    // The pool stays the same while the cluster changes, so the id has to be looked up for the
    // current cluster and not remembered from the last one. With the quoted text, a condition
    // pasted together as SQL would be true for each row and give an id instead of -1.
    setLocalCluster(c.cluster);
    EXPECT_EQ(CvConfigDB::getDBClusterID(), c.id);
  }
}

TEST_F(CvConfigDBTest, ClusterIdIsMinusOneWithoutLocalClusterTableOrPool) {
  CaptureLog log(0);
  ASSERT_NE(CvConfigDB::initDBConnectionPool(OdbcTestEnv::kSqliteDsn, 2, 5), 0);
  setLocalCluster("default");
  // The pool and the cluster's name are in place and only the table is lacking. The same pool
  // answers 7 once the table exists, so this failure must not spoil its connections.
  EXPECT_EQ(CvConfigDB::getDBClusterID(), -1) << "no cluster table yet";

  clusterRows({{7, "default"}});
  EXPECT_EQ(CvConfigDB::getDBClusterID(), 7);
  setLocalCluster(nullptr);
  EXPECT_EQ(CvConfigDB::getDBClusterID(), -1);
  EXPECT_NE(log.text().find("no local cluster"), std::string::npos) << log.text();

  setLocalCluster("default");
  // The cluster is named again and its row is stored, which leaves the pool as the one thing
  // missing.
  DBConnectionPool::Instance()->terminate();
  EXPECT_EQ(CvConfigDB::getDBClusterID(), -1);
  EXPECT_EQ(CvConfigDB::initDBConnectionPool("corva_no_such_dsn", 2, 5), 0);
  EXPECT_EQ(CvConfigDB::getDBClusterID(), -1);
  // Neither the lookup nor the failed initialisation may leave a connection open behind the
  // terminated pool.
  EXPECT_EQ(DBConnectionPool::Instance()->openCount(), 0);
}

TEST_F(CvConfigDBTest, LocationFileFillsTheRecordOrLeavesItAlone) {
  std::string good = dir_.file("good");
  writeFile(good,
            "# database location\n"
            "type = pg\n"
            "\n"
            "dsn = corvadb\n"
            "user = batch\n"
            "password = a=b#c\n"
            "port = 5432\n");
  // Blank lines and the line starting with '#' are passed over, and blanks around key and value
  // are dropped. The value runs from the first '=' to the end of the line, so "password = a=b#c"
  // gives "a=b#c".
  ASSERT_EQ(get_cfglocData(good.c_str()), 0);
  EXPECT_STREQ(cfglocData.type.c_str(), "pg");
  EXPECT_STREQ(cfglocData.dsn.c_str(), "corvadb");
  EXPECT_STREQ(cfglocData.user.c_str(), "batch");
  EXPECT_EQ(cfglocData.pass, "a=b#c");
  EXPECT_TRUE(cfglocData.isRead());

  // A file that is not there answers -1, one whose content is refused -2. In bad_line the type and
  // user come before the faulty line, so a reader that filled the record as it went would leave
  // user "u" instead of "batch".
  struct Case {
    const char* name;
    const char* text;  // null: no file
    int rc;
  } cases[] = {
      {"missing", nullptr, -1},
      {"no_type", "dsn = other\nuser = u\n", -2},
      {"bad_line", "type = pg\nuser = u\npassword Pw-9f#x=q-leak\n", -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.file(c.name);
    if (c.text) writeFile(path, c.text);
    CaptureLog log(D_FULLDEBUG);
    EXPECT_EQ(get_cfglocData(path.c_str()), c.rc);
    EXPECT_NE(log.text().find(path), std::string::npos) << log.text();
    // The refused line of bad_line contains kPassword, so a message that quoted the line would be
    // caught here.
    EXPECT_EQ(log.text().find(kPassword), std::string::npos) << log.text();
    EXPECT_STREQ(cfglocData.user.c_str(), "batch") << "a failed read keeps the record";
    EXPECT_EQ(cfglocData.pass, "a=b#c");
  }
  cfglocData.clear();
  EXPECT_FALSE(cfglocData.isRead());
  EXPECT_EQ(cfglocData.pass, "");
}

// The registered hosts on each backend: an empty database, the location
// data of the test's own (user corva), no local cluster and no pool at the
// start; the table's rows read back directly (cluster, host, local name,
// order) in reg_order.
class RegisteredHostDBTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Comparison and output operators let EXPECT_EQ compare whole lists of rows and print them when
  // they differ.
  struct Row {
    int cluster;
    std::string host, local;
    int order;
    bool operator==(const Row& o) const {
      return cluster == o.cluster && host == o.host && local == o.local && order == o.order;
    }
  };
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.cluster << ", " << r.host << ", " << r.local << ", " << r.order << "}";
  }

  void SetUp() override {
    std::string why;
    // A backend that is not available skips the test, but one that is available and cannot be
    // reset is a failure.
    if (!OdbcTestEnv::get().available(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(OdbcTestEnv::get().reset(GetParam(), &why)) << why;
    ASSERT_FALSE(dir_.path().empty());
    std::string loc = dir_.file("cfgloc");
    writeFile(loc, "type = test\nuser = corva\npassword = none\n");
    ASSERT_EQ(get_cfglocData(loc.c_str()), 0);
  }
  void TearDown() override {
    DBConnectionPool::Instance()->terminate();
    CvConfig::set_this_cluster(nullptr);
    cfglocData.clear();
  }

  static void setLocalCluster(const char* name) {
    CvCluster* c = CvCluster::createNew();
    c->setMyName(name);
    CvConfig::set_this_cluster(c);
  }
  bool openPool() { return CvConfigDB::initDBConnectionPool(GetParam(), 1, 5) != 0; }
  // A connection of the test's own; the TxObject of body works on it.
  void withConnection(const std::function<void(TxObject&)>& body) {
    // The connection is declared before the TxObject and so outlives it; body must not keep the
    // reference beyond its own call.
    DBConnection conn;
    int rc = conn.connect(GetParam(), "", "");
    ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
    TxObject tx(&conn);
    body(tx);
  }
  void clusterRows(const std::vector<std::pair<int, const char*>>& rows) {
    withConnection([&](TxObject& tx) {
      TCV_Cluster row;
      ASSERT_EQ(tx.createTable(row), 0);
      for (const auto& [id, name] : rows) {
        row.set_clusterID(id);
        row.set_cluster_name(name);
        ASSERT_EQ(tx.insert(row, false), 0) << name;
      }
    });
  }
  void createTable() {
    withConnection([](TxObject& tx) {
      TCV_RegisteredHost row;
      ASSERT_EQ(tx.createTable(row), 0);
    });
  }
  std::vector<Row> rows() {
    std::vector<Row> out;
    withConnection([&](TxObject& tx) {
      TCV_RegisteredHost row;
      DBCondition all;
      // The result is compared place by place, so the order has to come from the query and not
      // from the backend.
      all.orderBy("reg_order");
      ASSERT_EQ(tx.query(row, &all, true), 0);
      while (tx.fetch(row) == 0)
        out.push_back({row.clusterID(), row.host_name(), row.local_name(), row.reg_order()});
      tx.close(row);
    });
    return out;
  }
  static std::vector<std::string> names(int* rc) {
    // Starts with an entry on purpose: a call that appended to the list, or failed without
    // emptying it, would give back "left over".
    std::vector<string> got{string("left over")};
    *rc = CvConfigDB::getRegisteredHostNames(got);
    std::vector<std::string> out;
    for (const string& n : got) out.emplace_back(n.c_str());
    return out;
  }

  TempDir dir_{"cvrdbhosts"};
};

TEST_P(RegisteredHostDBTest, HostsAreOneRowEachInRegistrationOrder) {
  clusterRows({{7, "default"}, {8, "other"}});
  createTable();
  ASSERT_TRUE(openPool());
  setLocalCluster("default");
  using V = std::vector<std::string>;
  // The steps work on one table in turn, so each want is the whole list after that step and moving
  // a step changes the later ones.
  struct Step {
    const char* what;
    char op;  // 'r' register, 'd' deregister
    const char* host;
    const char* local;
    V want;
  } steps[] = {
      {"first", 'r', "b.test", "srv1", {"b.test"}},
      {"order is registration, not name", 'r', "a.test", "srv1", {"b.test", "a.test"}},
      {"again, other case and local name: no second row", 'r', "B.Test", "srv2", {"b.test", "a.test"}},
      {"never registered", 'd', "c.test", nullptr, {"b.test", "a.test"}},
      {"text is a value, never SQL", 'd', "x' or '1'='1", nullptr, {"b.test", "a.test"}},
      {"a quote in a name", 'r', "o'hare.test", "srv1", {"b.test", "a.test", "o'hare.test"}},
      {"case does not matter", 'd', "B.TEST", nullptr, {"a.test", "o'hare.test"}},
      {"back at the end", 'r', "b.test", "srv3", {"a.test", "o'hare.test", "b.test"}},
      {"twice", 'd', "a.test", nullptr, {"o'hare.test", "b.test"}},
      {"twice", 'd', "a.test", nullptr, {"o'hare.test", "b.test"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.what) + ": " + s.host);
    // Only the chosen branch is evaluated, so no string is built from the null local name of a 'd'
    // step.
    int rc = s.op == 'r' ? CvConfigDB::registerHost(string(s.host), string(s.local))
                         : CvConfigDB::deregisterHost(string(s.host));
    // Registering a host again and removing one that is not there both answer 0, as the steps for
    // B.Test, c.test and the second a.test need.
    EXPECT_EQ(rc, 0);
    int n = -2;
    EXPECT_EQ(names(&n), s.want);
    EXPECT_EQ(n, static_cast<int>(s.want.size()));
  }
  // One row per host, with the local name of its last registration and the
  // number of its place.
  EXPECT_EQ(rows(), (std::vector<Row>{{7, "o'hare.test", "srv1", 3}, {7, "b.test", "srv3", 4}}));

  // Another cluster's hosts are its own.
  setLocalCluster("other");
  int n = -2;
  EXPECT_EQ(names(&n), V{});
  EXPECT_EQ(n, 0);
  EXPECT_EQ(CvConfigDB::registerHost(string("b.test"), string("srv9")), 0);
  // The host is registered only in the cluster "default". The call still answers 0, and the last
  // check shows that the row there was not touched.
  EXPECT_EQ(CvConfigDB::deregisterHost(string("o'hare.test")), 0);
  EXPECT_EQ(names(&n), V{"b.test"});
  setLocalCluster("default");
  EXPECT_EQ(names(&n), (V{"o'hare.test", "b.test"}));
}

TEST_P(RegisteredHostDBTest, FailuresAnswerMinusOneAndLeaveNoNames) {
  CaptureLog log(0);
  ASSERT_TRUE(openPool());
  setLocalCluster("default");
  int n = 0;
  // Each case keeps what the earlier ones built and adds one piece, so a single thing is missing
  // each time. clusterRows() runs twice, which needs createTable to answer 0 for a table that
  // exists already.
  struct Case {
    const char* what;
    std::function<void()> setUp;
  } cases[] = {
      {"no cluster table", [] {}},
      {"no row of the local cluster", [this] { clusterRows({{8, "other"}}); }},
      {"no registered-host table", [this] { clusterRows({{7, "default"}}); }},
      {"no pool", [this] {
         createTable();
         DBConnectionPool::Instance()->terminate();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp();
    // The ASSERTs inside setUp end only their own helper, so the loop has to stop here itself.
    if (HasFatalFailure()) return;
    EXPECT_EQ(names(&n), std::vector<std::string>{});
    EXPECT_EQ(n, -1);
    EXPECT_EQ(CvConfigDB::registerHost(string("a.test"), string("srv1")), -1);
    EXPECT_EQ(CvConfigDB::deregisterHost(string("a.test")), -1);
  }
  // With everything there, a name the column cannot hold whole is refused
  // rather than stored cut.
  ASSERT_TRUE(openPool());
  // Exactly NAME_WIDTH characters are taken and one more is refused. Cutting longest + "h" would
  // give longest again, which is already registered, and the call would wrongly look like a
  // repeat.
  std::string longest(TCV_RegisteredHost::NAME_WIDTH, 'h');
  struct Name {
    std::string host, local;
    int rc;
  } names_[] = {
      {longest, "srv1", 0},
      {longest + "h", "srv1", -1},
      {"a.test", std::string(TCV_RegisteredHost::NAME_WIDTH + 1, 'l'), -1},
      {"", "srv1", -1},
  };
  for (const Name& c : names_) {
    SCOPED_TRACE(c.host.size());
    EXPECT_EQ(CvConfigDB::registerHost(string(c.host.c_str()), string(c.local.c_str())), c.rc);
  }
  EXPECT_EQ(names(&n), std::vector<std::string>{longest});
  EXPECT_NE(log.text().find("CvConfig::registerHost"), std::string::npos) << log.text();
}

// The parameter is the data source's name and also the suffix of the test's name, where gtest
// allows only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, RegisteredHostDBTest,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const auto& info) { return std::string(info.param); });

TEST(MasterConfigSourceTest, ConfigurationComesFromTheDatabaseWhenCorvaDBNamesOne) {
  TempDir dir("cvrdbcfg");
  ASSERT_FALSE(dir.path().empty());
  // A CorvaDB entry decides even beside a CorvaConfig one. An empty value and "none", in whatever
  // case, count as no database.
  struct Case {
    const char* text;
    bool db;
  } cases[] = {
      {"CorvaDB = corvadsn\n", true},
      {"CorvaConfig = /x/cluster.cfg\nCorvaDB = corvadsn\n", true},
      {"CorvaConfig = /x/cluster.cfg\n", false},
      {"CorvaDB =\n", false},
      {"CorvaDB = none\n", false},
      {"CorvaDB = NoNe\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The same path is used each time; opening the stream truncates the file, so no line of the
    // previous case is left in it.
    std::string path = dir.file("Corva.cfg");
    writeFile(path, c.text);
    CvMasterConfig m;
    m.read(path.c_str());
    EXPECT_EQ(m.source_is_db(), c.db);
  }
}

}  // namespace
