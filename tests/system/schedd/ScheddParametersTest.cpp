// The scheduling daemon's parameters as a running program: the start-up
// lines in its log file, the RAS log's place, the energy coefficients read
// from a configuration database (SQLite through the SQLite ODBC driver) and
// the checkpoint clean-up interval.
#include <pwd.h>
#include <sys/stat.h>

#include "base_class/DBConnection.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TxObject.h"
#include "db/lib/tests/OdbcTestEnv.h"
#include "tests/system/common/ScheddProgram.h"
#include "util/testing/TestAccount.h"

namespace {

auto count_of = [](int command, int n) {
  return [=](const std::vector<int>& got) {
    int c = 0;
    for (int g : got) c += g == command;
    return c >= n;
  };
};

class ScheddParameters : public ScheddProgram {
 protected:
  // The cluster configuration of ScheddProgram and the given lines.
  void configureWith(const std::string& extra) {
    configure(1, dir.file("spool"));
    write_file(dir.file("cluster.cfg"), read_file(dir.file("cluster.cfg")) + extra);
  }
  // Fills the SQLite configuration database (the clusters "default", the
  // local cluster of a file configuration, as 7 and "other" as 8, and the
  // given coefficient rows {cluster, frequency}) and starts the daemon on it.
  void startWithDatabase(const std::vector<std::pair<int, int>>& rows) {
    {
      DBConnection conn;
      int rc = conn.connect(OdbcTestEnv::kSqliteDsn, "", "");
      ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
      TxObject tx(&conn);
      TCV_Cluster cluster;
      ASSERT_EQ(tx.createTable(cluster), 0);
      for (auto [id, name] : {std::pair<int, const char*>{7, "default"}, {8, "other"}}) {
        cluster.set_clusterID(id);
        cluster.set_cluster_name(name);
        ASSERT_EQ(tx.insert(cluster, false), 0);
      }
      TCVR_EnergyCoEfficients e;
      ASSERT_EQ(tx.createTable(e), 0);
      e._columns = 0xff;
      for (auto [id, frequency] : rows) {
        e.set_clusterID(id);
        e.set_frequency(frequency);
        for (int i = 0; i < 6; ++i) e.set_coeff(i, 0.5 + i);
        ASSERT_EQ(tx.insert(e, false), 0);
      }
    }
    write_file(dir.file("Corva.cfg"),
               "CorvaConfig = " + dir.file("cluster.cfg") + "\nCorvaDB = " + OdbcTestEnv::kSqliteDsn + "\n");
    configureWith("");
    start();
    ASSERT_TRUE(log_has("**          CORVA_SCHEDD STARTING UP          **"));
  }
  bool exists(const std::string& path, int ms = 15000) {
    struct stat st;
    return eventually([&] { return stat(path.c_str(), &st) == 0; }, ms);
  }
};

// Every line that the parameters give at start-up is in the log file, and
// the RAS log is in RAS_DIR, else in LOG.
TEST_F(ScheddParameters, StartupLinesReachTheLogFileAndTheRasLogItsDirectory) {
  struct Case {
    const char* ras_dir;
    const char* log_dir;
    const char* expected;
  } cases[] = {
      {"ras", "logs", "ras"},
      {nullptr, "logs", "logs"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.expected);
    for (const char* sub : {"ras", "logs"}) mkdir(dir.file(sub).c_str(), 0755);
    std::string extra = std::string("LOG = ") + dir.file(k.log_dir) + "\n";
    if (k.ras_dir) extra += std::string("RAS_DIR = ") + dir.file(k.ras_dir) + "\n";
    configureWith(extra);
    start();
    ASSERT_TRUE(log_has("**          CORVA_SCHEDD STARTING UP          **"));
    EXPECT_TRUE(log_has("init_wakeup_timers: Set SCHEDD_INTERVAL to 1."));
    EXPECT_TRUE(log_has("KmDaemon::do_init_params(): The energy function is disabled"));
    EXPECT_TRUE(log_has("SCHEDD B-tree parameters: width = 64"));
    EXPECT_TRUE(exists(dir.file(k.expected) + "/SCHEDD.RAS"));
    const char* other = std::string(k.expected) == "ras" ? "logs" : "ras";
    EXPECT_NE(access((dir.file(other) + "/SCHEDD.RAS").c_str(), F_OK), 0);
    EXPECT_EQ(stop_with(SIGTERM), 0);
    unlink((dir.file(k.expected) + "/SCHEDD.RAS").c_str());
    unlink(log().c_str());
  }
}

// With a configuration database the daemon reads its cluster's energy
// coefficients from it at start-up and says so in its log file.
TEST_F(ScheddParameters, CoefficientsAreReadFromTheDatabaseAtStartup) {
  std::string why;
  if (!OdbcTestEnv::get().reset(OdbcTestEnv::kSqliteDsn, &why)) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(startWithDatabase({{7, 2400000}, {7, 1800000}, {8, 1200000}}));
  EXPECT_TRUE(log_has("void KmDaemon::initEnergyFromDB(): display coefficients read from DB:"));
  EXPECT_TRUE(log_has("Energy coefficients: 2 frequencies."));
  EXPECT_TRUE(log_has("frequency 2400000: a = 0.5, b = 1.5, c = 2.5, d = 3.5, e = 4.5, f = 5.5"));
  EXPECT_TRUE(log_has("frequency 1800000:"));
  EXPECT_TRUE(log_has("KmDaemon::do_init_params(): The energy function is enabled"));
  EXPECT_FALSE(file_has(log(), "frequency 1200000", 0)) << "another cluster's row";
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

// Only another cluster's coefficients: energy stays off, and the log says
// why.
TEST_F(ScheddParameters, AClusterWithoutCoefficientsLeavesTheEnergyFunctionOff) {
  std::string why;
  if (!OdbcTestEnv::get().reset(OdbcTestEnv::kSqliteDsn, &why)) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(startWithDatabase({{8, 1200000}}));
  EXPECT_TRUE(log_has("No coefficients records are stored in DB."));
  EXPECT_TRUE(log_has("Can't read coefficients data from DB."));
  EXPECT_TRUE(log_has("KmDaemon::do_init_params(): The energy function is disabled"));
  EXPECT_FALSE(file_has(log(), "display coefficients read from DB:", 0));
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

// Each housekeeping pass sends the machine records first and checks the
// spool last.
TEST_F(ScheddParameters, HousekeepingChecksTheSpoolAfterTheMachineRecords) {
  configureWith("");
  std::string cfg = read_file(dir.file("cluster.cfg"));
  cfg.replace(cfg.find("SCHEDD_DEBUG = "), 15, "SCHEDD_DEBUG = D_LOCKING ");
  write_file(dir.file("cluster.cfg"), cfg);
  start();
  ASSERT_TRUE(cm.waitFor(count_of(ScheddInfoTransaction, 3), 15000));
  const std::string check = "static void KmDaemon::checkSpool(): Entered.";
  const std::string update = "(int KmDaemon::updateResourceManager(), ";
  ASSERT_TRUE(eventually(
      [&] {
        std::string text = read_file(log());
        size_t first = text.find(check);
        return first != std::string::npos && text.find(check, first + 1) != std::string::npos;
      },
      15000));
  // The passes run on the timer's thread: its lines carry its "[pid:tid]".
  std::string text = read_file(log());
  size_t at = text.rfind('\n', text.find(check));
  at = text.find('[', at == std::string::npos ? 0 : at);
  std::string tid = text.substr(at, text.find(']', at) - at + 1);
  std::istringstream in(text);
  std::string line, last;
  int passes = 0;
  while (std::getline(in, line)) {
    if (line.find(tid) == std::string::npos) continue;
    if (line.find(check) != std::string::npos) {
      EXPECT_EQ(last, "update") << "pass " << passes;
      ++passes;
      last = "check";
    } else if (line.find(update) != std::string::npos) {
      last = "update";
    }
  }
  EXPECT_GE(passes, 2);
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

// CKPT_CLEANUP_INTERVAL 600: the interval is logged and the first clean-up
// runs at once; what the program leaves in its copy of the list goes back
// into the list.
TEST_F(ScheddParameters, CheckpointCleanupRunsAtOnceAndKeepsWhatTheProgramLeft) {
  // The program runs as the product account; an account that was there
  // before the test stays.
  const char* account = "corva";
  bool made = !getpwnam(account) && make_test_account(account);
  struct Remove {
    bool made;
    ~Remove() {
      if (made) remove_test_account("corva");
    }
  } remove{made};
  ASSERT_NE(getpwnam(account), nullptr);
  // The product account reaches the program and the spool.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("spool").c_str(), 0755), 0);
  write_file(dir.file("spool/ckpt_file_list"), "/ckpt/a\n/ckpt/b\n");
  write_file(dir.file("cleanup"),
             "#!/bin/sh\necho \"cleaning $(tr '\\n' ' ' < \"$1\")every $2 as $(id -un)\"\n"
             "printf '/ckpt/b\\n' > \"$1\"\n");
  ASSERT_EQ(chmod(dir.file("cleanup").c_str(), 0755), 0);
  configureWith("CKPT_CLEANUP_INTERVAL = 600\nCKPT_CLEANUP_PROGRAM = " + dir.file("cleanup") + "\n");
  std::string cfg = read_file(dir.file("cluster.cfg"));
  cfg.replace(cfg.find("SCHEDD_DEBUG = "), 15, "SCHEDD_DEBUG = D_SPOOL ");
  write_file(dir.file("cluster.cfg"), cfg);
  start();
  EXPECT_TRUE(log_has("init_wakeup_timers: Set CKPT_CLEANUP_INTERVAL to 600."));
  EXPECT_TRUE(log_has("cleaning /ckpt/a /ckpt/b every 600 as corva"));
  EXPECT_TRUE(log_has("completed, termsig = 0, coredump = 0, retcode = 0"));
  EXPECT_TRUE(eventually([&] { return read_file(dir.file("spool/ckpt_file_list")) == "/ckpt/b\n"; }, 15000))
      << read_file(dir.file("spool/ckpt_file_list"));
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

// CKPT_CLEANUP_INTERVAL 0 stops the clean-up without a word: the program
// never runs while the housekeeping goes on.
TEST_F(ScheddParameters, CheckpointCleanupIntervalZeroRunsNothingAndSaysNothing) {
  mkdir(dir.file("spool").c_str(), 0750);
  write_file(dir.file("spool/ckpt_file_list"), "/ckpt/a\n");
  write_file(dir.file("cleanup"), "#!/bin/sh\necho ran\n");
  ASSERT_EQ(chmod(dir.file("cleanup").c_str(), 0755), 0);
  configureWith("CKPT_CLEANUP_INTERVAL = 0\nCKPT_CLEANUP_PROGRAM = " + dir.file("cleanup") + "\n");
  start();
  ASSERT_TRUE(log_has("init_wakeup_timers: Set SCHEDD_INTERVAL to 1."));
  // Several housekeeping rounds later.
  ASSERT_TRUE(cm.waitFor(count_of(ScheddInfoTransaction, 3), 15000));
  std::string text = read_file(log());
  EXPECT_EQ(text.find("CKPT_CLEANUP_INTERVAL"), std::string::npos);
  EXPECT_EQ(text.find("CkptFileCleanup"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("spool/ckpt_file_list")), "/ckpt/a\n");
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

}  // namespace
