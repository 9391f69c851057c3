// cvreinitcmd as a program on a configuration database, for each driver
// (SQLite, and PostgreSQL on the test's private server): -l stores the
// agreed coefficients of a directory of machine files (replacing an earlier
// set) and prints them, a disagreeing machine or mixed threading modes store
// nothing; -m compares a file with what is stored; without a database -m
// says so; -c computes its figures from the measurement variables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TxObject.h"
#include "commands/cvreinitcmd/tests/EnvGuard.h"
#include "db/lib/tests/OdbcTestEnv.h"
#include "tests/system/admin/RunCommand.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

// A build that leaves the command out still builds the group's other tests.
#ifndef CVR_CVREINITCMD_BIN
#define CVR_CVREINITCMD_BIN ""
#endif

namespace {

constexpr int kClusterId = 7;

const char* const kNode =
    "# measured by the administrator\n"
    "2400000:1.5,2,0,3.25,4,5\n"
    "1800000:1,2,0,3,4,5\n";
const char* const kStored =
    "2400000:1.50,2.00,0.00,3.25,4.00,5.00\n"
    "1800000:1.00,2.00,0.00,3.00,4.00,5.00\n";

// A stored row: frequency and a to f.
struct Row {
  int frequency;
  double c[6];
};

class CvrEinit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(CVR_CVREINITCMD_BIN).empty()) GTEST_SKIP() << "cvreinitcmd is not built";
    ASSERT_FALSE(dir.path().empty());
    mkdir(dir.file("coeffs").c_str(), 0700);
    // The command's children find the data sources through the variables
    // the set-up exports.
    OdbcTestEnv::get();
    write_file(dir.file("cluster.cfg"), "RESOURCE_MANAGER_LIST = localhost\n");
  }
  void configure(const std::string& dsn) {
    std::string master = "CorvaConfig = " + dir.file("cluster.cfg") + "\n";
    if (!dsn.empty()) master += "CorvaDB = " + dsn + "\n";
    write_file(dir.file("Corva.cfg"), master);
  }
  int run(const std::vector<std::string>& args, std::string& printed) {
    std::vector<std::string> argv{CVR_CVREINITCMD_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, dir.file("Corva.cfg"), dir.file("printed"), printed);
  }
  void put(const std::string& name, const std::string& text) { write_file(dir.file("coeffs/" + name), text); }

  TempDir dir{"einitsys"};
};

class CvrEinitOnDatabase : public CvrEinit, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    CvrEinit::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    std::string why;
    if (!OdbcTestEnv::get().reset(GetParam(), &why)) GTEST_SKIP() << why;
    DBConnection conn;
    int rc = conn.connect(GetParam(), "", "");
    ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
    TxObject tx(&conn);
    TCV_Cluster cluster;
    ASSERT_EQ(tx.createTable(cluster), 0);
    // The local cluster of a file configuration is "default".
    for (auto [id, name] : {std::pair<int, const char*>{kClusterId, "default"}, {kClusterId + 1, "other"}}) {
      cluster.set_clusterID(id);
      cluster.set_cluster_name(name);
      ASSERT_EQ(tx.insert(cluster, false), 0);
    }
    TCVR_EnergyCoEfficients e;
    ASSERT_EQ(tx.createTable(e), 0);
    // Another cluster's row, which no step must touch.
    e._columns = 0xff;
    e.set_frequency(1200000);
    e.set_clusterID(kClusterId + 1);
    for (int k = 0; k < 6; ++k) e.set_coeff(k, 9);
    ASSERT_EQ(tx.insert(e, false), 0);
    configure(GetParam());
  }

  // The rows of a cluster, in frequency order (descending).
  std::vector<Row> rows(int cluster_id = kClusterId) {
    std::vector<Row> out;
    DBConnection conn;
    int rc = conn.connect(GetParam(), "", "");
    if (rc != 0 && rc != 1) {
      ADD_FAILURE() << conn.lastError();
      return out;
    }
    TxObject tx(&conn);
    TCVR_EnergyCoEfficients e;
    e._columns = 0xfd;
    DBCondition cond;
    cond.where("clusterID", DBCondition::EQ, cluster_id).orderBy("frequency", true);
    if (tx.query(e, &cond, true) != 0) {
      ADD_FAILURE() << "the coefficient rows cannot be read";
      return out;
    }
    while (tx.fetch(e) == 0) {
      Row r{e.frequency(), {}};
      for (int k = 0; k < 6; ++k) r.c[k] = e.coeff(k);
      out.push_back(r);
    }
    tx.close(e);
    return out;
  }
};

TEST_P(CvrEinitOnDatabase, AgreeingFilesAreStoredAndCompare) {
  put("coeff.st.node1", kNode);
  put("coeff.st.node2", kNode);
  std::string printed;
  ASSERT_EQ(run({"-l", dir.file("coeffs")}, printed), 0) << printed;
  EXPECT_EQ(printed, kStored);
  std::vector<Row> stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  const Row expected[] = {{2400000, {1.5, 2, 0, 3.25, 4, 5}}, {1800000, {1, 2, 0, 3, 4, 5}}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(stored[i].frequency, expected[i].frequency);
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(stored[i].c[k], expected[i].c[k]) << i << " " << k;
  }
  EXPECT_EQ(rows(kClusterId + 1).size(), 1u) << "another cluster's rows stay";

  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> before;  // options given before -m
    int code;
  } cases[] = {
      {"the stored file", kNode, {}, 0},
      {"in another order", "1800000:1,2,0,3,4,5\n2400000:1.5,2,0,3.25,4,5\n", {}, 0},
      {"another coefficient", "2400000:1.5,2,0,3.25,4,5.5\n1800000:1,2,0,3,4,5\n", {}, 1},
      {"a frequency less", "2400000:1.5,2,0,3.25,4,5\n", {}, 1},
      // -n finds no energy-aware machine and fails; the comparison decides.
      {"after a failing -n", kNode, {"-n"}, 0},
      {"no coefficient file", "junk\n", {}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("compare"), c.file);
    std::vector<std::string> args = c.before;
    args.insert(args.end(), {"-m", dir.file("compare")});
    EXPECT_EQ(run(args, printed), c.code) << printed;
  }

  // Measured again: the new agreed set replaces the earlier one.
  put("coeff.st.node1", "2400000:2,2,0,3,4,5\n");
  put("coeff.st.node2", "2400000:2,2,0,3,4,5\n");
  ASSERT_EQ(run({"-l", dir.file("coeffs")}, printed), 0) << printed;
  EXPECT_EQ(printed, "2400000:2.00,2.00,0.00,3.00,4.00,5.00\n");
  stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_DOUBLE_EQ(stored[0].c[0], 2);
  EXPECT_EQ(rows(kClusterId + 1).size(), 1u);
}

TEST_P(CvrEinitOnDatabase, DisagreementsStoreNothing) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string printed;  // the output begins with it
  } cases[] = {
      {"a disagreeing machine",
       {{"coeff.st.node1", kNode},
        {"coeff.st.node2", kNode},
        {"coeff.st.node3", "2400000:1.9,2,0,3.25,4,5\n1800000:1,2,0,3,4,5\n"}},
       "Please check the following nodes:\nnode1\nnode2\nnode3\n"},
      {"other frequencies",
       {{"coeff.st.node1", kNode}, {"coeff.st.node2", "2400000:1.5,2,0,3.25,4,5\n"}},
       "Please check the following nodes:\nnode2\n"},
      {"mixed threading modes",
       {{"coeff.ht.node1", kNode}, {"coeff.st.node2", kNode}},
       "ERROR: The threading mode is not same in the cluster! Please check!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir files("einitcase");
    for (const auto& [name, text] : c.files) write_file(files.file(name), text);
    std::string printed;
    EXPECT_EQ(run({"-l", files.path()}, printed), 255);
    EXPECT_EQ(printed.rfind(c.printed, 0), 0u) << printed;
    EXPECT_TRUE(rows().empty());
  }
}

// A database without the local cluster's row: nothing is stored, and the
// command says why.
TEST_P(CvrEinitOnDatabase, AClusterUnknownToTheDatabaseStoresNothing) {
  {
    DBConnection conn;
    int rc = conn.connect(GetParam(), "", "");
    ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
    TxObject tx(&conn);
    TCV_Cluster cluster;
    DBCondition cond;
    cond.where("clusterID", DBCondition::EQ, kClusterId);
    ASSERT_EQ(tx.del(cluster, &cond), 0);
  }
  put("coeff.st.node1", kNode);
  std::string printed;
  EXPECT_EQ(run({"-l", dir.file("coeffs")}, printed), 255);
  EXPECT_NE(
      printed.find("cvreinitcmd: The cluster default has no row in the table TCV_Cluster of the database.\n"),
      std::string::npos)
      << printed;
  EXPECT_EQ(printed.find("2400000:"), std::string::npos) << printed;
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(run({"-m", dir.file("coeffs/coeff.st.node1")}, printed), 255);
}

INSTANTIATE_TEST_SUITE_P(Drivers, CvrEinitOnDatabase,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == OdbcTestEnv::kSqliteDsn ? "SQLite"
                                                                                     : "PostgreSQL";
                         });

TEST_F(CvrEinit, WithoutADatabaseNothingIsCompared) {
  configure("");
  write_file(dir.file("compare"), kNode);
  std::string printed;
  EXPECT_EQ(run({"-m", dir.file("compare")}, printed), 255);
  EXPECT_EQ(printed, "DB is not configured for Corvan.\n");
  put("coeff.st.node1", kNode);
  EXPECT_EQ(run({"-l", dir.file("coeffs")}, printed), 255);
  EXPECT_EQ(printed, "DB is not configured for Corvan.\n");
}

// The regression of -a prints both fits on one line; the actions run in
// their fixed order whatever the command line's, and a failing one does not
// stop the next.
TEST_F(CvrEinit, RegressionLineAndTheOrderOfTheActions) {
  configure("");
  // y1 = 2·x1 + 3·x2 + 1, y2 = -x1 + 0.5·x2 + 4 at seven points.
  write_file(dir.file("data"),
             "12 8 19 12 26 40 21\n"
             "4.5 2.5 3 0.5 1.5 2.5 -2\n"
             "1 2 3 4 5 6 7\n"
             "3 1 4 1 5 9 2\n");
  const std::string fit = "2.000000,3.000000,1.000000,-1.000000,0.500000,4.000000\n";
  write_file(dir.file("compare"), kNode);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string printed;
  } cases[] = {
      {{"-a", dir.file("data")}, 0, fit},
      {{"-m", dir.file("compare"), "-a", dir.file("data")}, 255, fit + "DB is not configured for Corvan.\n"},
      {{"-a", dir.file("missing"), "-a", dir.file("data")}, 0, fit},
      {{"-a", dir.file("missing")},
       255,
       "ERROR: Can't open the coefficients file " + dir.file("missing") +
           ", errno: 2, disable energy function!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::string printed;
    EXPECT_EQ(run(c.args, printed), c.code);
    EXPECT_EQ(printed, c.printed);
  }
}

// -c prints its figures and ends with 0; a measurement variable that is
// missing or unusable fails the action with 255, and the actions after it
// still run.
TEST_F(CvrEinit, GipsAndGbsFromTheMeasurementVariables) {
  configure("");
  write_file(dir.file("data"),
             "12 8 19 12 26 40 21\n"
             "4.5 2.5 3 0.5 1.5 2.5 -2\n"
             "1 2 3 4 5 6 7\n"
             "3 1 4 1 5 9 2\n");
  const std::string fit = "2.000000,3.000000,1.000000,-1.000000,0.500000,4.000000\n";
  // cpi 1; read 1e6 and written 5e5 lines of 64 bytes in 2 s; 64 cores at
  // 2.4 GHz.
  const std::pair<const char*, const char*> measured[] = {{"INSTRUCTIONS_RETIRED", "2.5e9"},
                                                          {"UNHALTED_CORE_CYCLES", "25E8"},
                                                          {"UNC_LLC_MISS", "1e6"},
                                                          {"UNC_QMC_WRITES", "5e5"},
                                                          {"MEASURED_POWER", "100"},
                                                          {"ELAPSE_TIME", "2"},
                                                          {"CORESNUM", "64"},
                                                          {"NOMINAL_FREQ", "2400000"}};
  const std::string figures = "gips = 153.600000, gbs = 0.048000\n";
  struct Case {
    const char* what;
    const char* name;   // the variable changed (null: none)
    const char* value;  // null: unset
    std::vector<std::string> args;
    int code;
    std::string printed;
  } cases[] = {
      {"all set", nullptr, nullptr, {"-c"}, 0, figures},
      {"after -a, whatever the order given",
       nullptr,
       nullptr,
       {"-c", "-a", dir.file("data")},
       0,
       fit + figures},
      {"no measured power",
       "MEASURED_POWER",
       nullptr,
       {"-c"},
       255,
       "ERROR: The environment variable MEASURED_POWER is not set.\n"},
      {"no cores",
       "CORESNUM",
       nullptr,
       {"-c"},
       255,
       "ERROR: The environment variable CORESNUM is not set.\n"},
      {"a counter that is no number",
       "UNC_LLC_MISS",
       "lots",
       {"-c"},
       255,
       "ERROR: The environment variable UNC_LLC_MISS is not a number.\n"},
      {"no elapsed time",
       "ELAPSE_TIME",
       "0",
       {"-c"},
       255,
       "ERROR: The environment variable ELAPSE_TIME is 0.\n"},
      {"failing, then -f still runs",
       "NOMINAL_FREQ",
       nullptr,
       {"-f", "-c"},
       255,
       "ERROR: The environment variable NOMINAL_FREQ is not set.\n*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvGuard env;
    for (const auto& [name, value] : measured) env.set(name, value);
    if (c.name) env.set(c.name, c.value);
    std::string printed;
    EXPECT_EQ(run(c.args, printed), c.code) << printed;
    if (c.printed.back() == '*') {
      // -f prints the node's nominal frequency or why it cannot.
      EXPECT_EQ(printed.rfind(c.printed.substr(0, c.printed.size() - 1), 0), 0u) << printed;
      EXPECT_GT(printed.size(), c.printed.size()) << printed;
    } else {
      EXPECT_EQ(printed, c.printed);
    }
  }
}

TEST_F(CvrEinit, TheCommandLine) {
  configure("");
  const std::string usage =
      "cvreinitcmd: Usage: cvreinitcmd [-?] [-H] [-v] [-f] [-n] [-c] [-a fname] [-m fname] [-l dir]\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string printed;  // exactly, or the start of it with a trailing '*'
  } cases[] = {
      {{"-?"}, 0, usage},
      {{"-l", "x", "-?"}, 0, usage},
      {{"-H"},
       0,
       usage + "\n                Options:\n\n                -?  Provides a short usage message.\n\n*"},
      {{"-v"}, 0, "cvreinitcmd      *"},
      {{"-x"}, 1, usage},
      {{"-l"}, 1, usage},
      {{"-m"}, 1, usage},
      {{"-a"}, 1, usage},
      {{"-f", "stray"}, 1, usage},
      {{"-a", "d\xc3\xa9"},
       1,
       "cvreinitcmd: 2512-297 The arguments of this command contain characters not in the ASCII character "
       "set. "
       "Exiting.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string printed;
    EXPECT_EQ(run(c.args, printed), c.code);
    if (!c.printed.empty() && c.printed.back() == '*') {
      EXPECT_EQ(printed.rfind(c.printed.substr(0, c.printed.size() - 1), 0), 0u) << printed;
    } else {
      EXPECT_EQ(printed, c.printed);
    }
  }
}

}  // namespace
