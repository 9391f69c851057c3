// The initialisation's preparation on a throw-away SQLite database: the
// master file's rewrite (by rename, permissions kept) and its byte-exact
// rollback on every failure, the files chosen, the questions and the
// toolkit file's configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ConfigInit.h"
#include "CvrConfigOptions.h"
#include "base_class/DBConnection.h"
#include "base_class/DBConnectionPool.h"
#include "base_class/DBLibrary.h"
#include "base_class/TxObject.h"
#include "dbconfig/CfgLocData.h"
#include "dbconfig/ConfigStore.h"
#include "tests/OdbcTestEnv.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

using V = std::vector<std::string>;
constexpr int kGoOn = CvrConfigOptions::kGoOn;

// A file replaced by rename gets another inode while one written in place keeps it, so comparing
// two results tells which happened. 0 stands for a file that cannot be examined.
ino_t inode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
// A missing file gives 0, so comparing with a real mode also proves that the file is there.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Gives each test its own directory with a cluster file and a toolkit file. A test writes the
// master and location files it needs, binds a ConfigInit to them with make(), and runs prepare()
// and finish(), whose log output is captured for comparison.
class ConfigInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves out the test body, but TearDown still runs.
    if (geteuid() != 0 || getegid() != 0) GTEST_SKIP() << "the initialisation runs as root only";
    std::string why;
    if (!OdbcTestEnv::get().reset(OdbcTestEnv::kSqliteDsn, &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(DBLibrary::init("libodbc.so"));
    ASSERT_FALSE(dir_.path().empty());
    // This location data is not part of the fixture and would otherwise carry over from one test
    // to the next.
    cfglocData.clear();
    master_ = dir_.file("Corva.cfg");
    cluster_ = dir_.file("cluster.cfg");
    std::ofstream(cluster_) << "[machine default]\nMAX_STARTERS = 2\n";
    topology_ = dir_.file("topology");
    std::ofstream(topology_) << "cv-config:\nMAX_STARTERS = 3\ncv-regions: r1\n";
  }
  void TearDown() override {
    cfglocData.clear();
    DBConnectionPool::Instance()->terminate();
    remove_tmp_configs();
    // Null when SetUp skipped the test, when make() was not called, or when the test closed the
    // stream itself.
    if (answers_) fclose(answers_);
  }

  // The temporary stream is closed at the end of its statement, so the text is complete before the
  // mode is set. The explicit chmod makes the mode independent of the umask.
  void master(const std::string& text, mode_t mode = 0644) {
    std::ofstream(master_) << text;
    ASSERT_EQ(chmod(master_.c_str(), mode), 0);
  }
  void cfgloc(const std::string& dsn) {
    std::ofstream(dir_.file("cfgloc")) << "type = sqlite\ndsn = " << dsn << "\n";
    chmod(dir_.file("cfgloc").c_str(), 0600);
  }

  // Builds a ConfigInit on the fixture's paths, with the answers supplied from a temporary file.
  // The fixture owns that stream and closes it. A second call overwrites answers_, so a test that
  // calls make() again closes the earlier stream first.
  std::unique_ptr<ConfigInit> make(const std::string& answers = "") {
    answers_ = tmpfile();
    fputs(answers.c_str(), answers_);
    rewind(answers_);
    ConfigInit::Env env;
    env.master_path = master_;
    env.cfgloc_path = dir_.file("cfgloc");
    env.sample_file = dir_.file("sample");
    env.corva_home = dir_.file("home");
    env.tmp_dir = tmp_dir_.empty() ? dir_.path() : tmp_dir_;
    env.answers = answers_;
    return std::make_unique<ConfigInit>(env);
  }
  // Runs the preparation with its output kept in printed_. An empty list is passed as null, not as
  // an empty array, which leaves the choice of files to the master file's CorvaConfig. The
  // pointers in argv are valid during this call only.
  int prepare(ConfigInit& init, bool quiet, V files = {}, const std::string& topology = "") {
    std::vector<char*> argv;
    for (std::string& f : files) argv.push_back(f.data());
    argv.push_back(nullptr);
    CaptureLog log(D_ALWAYS);
    int rc = init.prepare(quiet, files.empty() ? nullptr : argv.data(), topology);
    printed_ = log.text();
    return rc;
  }
  // Copies the null-ended list so that it can be compared as a vector.
  static V files(ConfigInit& init) {
    V out;
    for (char** f = init.files(); *f; ++f) out.emplace_back(*f);
    return out;
  }
  // Ends the run with the given status and answers what was logged. The tests pass negative
  // values, which stand for a failed initialisation and call for the rollback.
  std::string finish(ConfigInit& init, int rc) {
    CaptureLog log(D_ALWAYS);
    init.finish(rc);
    return log.text();
  }

  TempDir dir_{"cvrcfginit"};
  std::string master_, cluster_, printed_;
  std::string topology_;  // a toolkit file with a cv-config and a cv-regions stanza
  std::string tmp_dir_;   // "" = the test's directory
  FILE* answers_ = nullptr;
};

TEST_F(ConfigInitTest, MasterFileIsRewrittenByRenameAndRolledBackByteForByte) {
  // One line for each way a match could go wrong: a comment with the key, another case with
  // indentation, a longer key, and a value that mentions the key. The missing last line break
  // shows whether the rollback restores the exact bytes.
  std::string original =
      "# CorvaDB = the configuration database\nCorvaUserid = corva\n  corvadb = old_dsn\n"
      "CorvaConfig = " +
      cluster_ + "\nCorvaConfigShmKey = 77\nNote = not about corvadb";
  // 0640 differs from the 0644 that a newly made master file gets, so a mode that is not carried
  // over shows.
  master(original, 0640);
  cfgloc(OdbcTestEnv::kSqliteDsn);
  ino_t before = inode(master_);
  // Held open, the old file keeps its inode and its text: the new text is
  // a new file renamed over it, never written into it.
  std::ifstream held(master_);
  auto init = make();
  ASSERT_EQ(prepare(*init, true), kGoOn) << printed_;
  EXPECT_EQ(read_file(master_),
            "# CorvaDB = the configuration database\nCorvaUserid = corva\n#  corvadb = old_dsn\n"
            "#CorvaConfig = " +
                cluster_ +
                "\nCorvaConfigShmKey = 77\nNote = not about corvadb\n"
                "CorvaDB = corva_sqlite\n");
  EXPECT_NE(inode(master_), before);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}), original);
  EXPECT_EQ(mode_of(master_), 0640u);
  // No files were given, so the list comes from CorvaConfig, although that line is now commented
  // out in the master file.
  EXPECT_EQ(files(*init), V{cluster_});
  EXPECT_NE(printed_.find("Corvane tables are being created in the corva_sqlite database.\n"),
            std::string::npos)
      << printed_;
  EXPECT_NE(printed_.find("Initializing configuration data in the Corvane tables from the following file or "
                          "files:\n" +
                          cluster_ + "\n\n"),
            std::string::npos)
      << printed_;

  EXPECT_EQ(finish(*init, -3), "cvrconfig: The database was not initialized.\n");
  // The rewritten text had gained a line break at its end, so this holds only if the old text
  // itself is put back.
  EXPECT_EQ(read_file(master_), original);
  EXPECT_EQ(mode_of(master_), 0640u);
}

// Each case stops the preparation at a different point and expects the master file's text and mode
// unchanged. The status is -1 for a data source that cannot be reached, 0 when the question is not
// answered with yes, and 1 when a data source, configuration file or temporary file is lacking.
TEST_F(ConfigInitTest, FailuresLeaveTheMasterFileAsItWas) {
  struct Case {
    const char* what;
    const char* dsn;  // "" = no location file
    std::string master;
    std::string answers;
    bool quiet;
    V files;
    int rc;
    std::string message;
    std::string topology = "";
    std::string tmp_dir = "";
  } cases[] = {
      {"a data source that cannot be reached",
       "corva_nowhere",
       "CorvaConfig = " + cluster_ + "\n",
       "",
       true,
       {},
       -1,
       "cvrconfig: 2544-001 Cannot connect to the database defined by the DSN stanza corva_nowhere.\n"},
      {"no configuration file",
       "corva_sqlite",
       "CorvaUserid = corva\n",
       "",
       true,
       {},
       1,
       "cvrconfig: 2544-012 No configuration files are found for initializing the database.\n"},
      {"no to continue",
       "corva_sqlite",
       "CorvaConfig = " + cluster_ + "\n",
       "n\n",
       false,
       {},
       0,
       "Continue? (y/n): "},
      {"the input ends before an answer",
       "corva_sqlite",
       "CorvaDB = x\n",
       "",
       false,
       {cluster_},
       0,
       "Continue? (y/n): "},
      {"no data source anywhere",
       "",
       "CorvaDB = None\nCorvaConfig = " + cluster_ + "\n",
       "",
       true,
       {},
       1,
       "cvrconfig: 2544-011 No Data Source Name (DSN) was provided"},
      {"an empty master file",
       "corva_nowhere",
       "",
       "",
       true,
       {cluster_},
       -1,
       "cvrconfig: 2544-001 Cannot connect to the database defined by the DSN stanza corva_nowhere.\n"},
      {"temporary files that cannot be made",
       "corva_sqlite",
       "CorvaDB = x\nCorvaConfig = " + cluster_ + "\n",
       "",
       true,
       {},
       1,
       "cvrconfig: 2512-409 unable to create file " + dir_.file("gone") + "/Corva_config.XXXXXX.\n",
       topology_,
       dir_.file("gone")},
  };
  for (const Case& c : cases) {
    // Without this the case with no data source would find the location file of the case before
    // it.
    std::remove(dir_.file("cfgloc").c_str());
    cfglocData.clear();
    if (*c.dsn) cfgloc(c.dsn);
    master(c.master, 0600);
    tmp_dir_ = c.tmp_dir;
    auto init = make(c.answers);
    EXPECT_EQ(prepare(*init, c.quiet, c.files, c.topology), c.rc) << c.what << "\n" << printed_;
    EXPECT_NE(printed_.find(c.message), std::string::npos) << c.what << "\n" << printed_;
    EXPECT_EQ(read_file(master_), c.master) << c.what;
    // For the empty master file this is the telling check: a mode of 0600 shows that the file
    // still exists and was not removed.
    EXPECT_EQ(mode_of(master_), 0600u) << c.what;
    if (answers_) fclose(answers_);
    answers_ = nullptr;
  }
}

// The names differ in case only, which counts as a match. An unchanged inode shows that no new
// file was renamed over the old one, either in the preparation or in the rollback after -4.
TEST_F(ConfigInitTest, AMatchingDataSourceLeavesTheFileUntouched) {
  master("CorvaDB = CORVA_SQLITE\n");
  cfgloc(OdbcTestEnv::kSqliteDsn);
  ino_t before = inode(master_);
  auto init = make();
  ASSERT_EQ(prepare(*init, true, {cluster_}), kGoOn) << printed_;
  EXPECT_EQ(inode(master_), before);
  finish(*init, -4);
  EXPECT_EQ(inode(master_), before);
  EXPECT_EQ(read_file(master_), "CorvaDB = CORVA_SQLITE\n");
}

// No master file exists at the start, so the preparation writes one with user, group and data
// source. Undoing that means removing the file, not leaving an empty one.
TEST_F(ConfigInitTest, AMasterFileMadeByTheRunIsRemovedOnRollback) {
  cfgloc(OdbcTestEnv::kSqliteDsn);
  auto init = make();
  ASSERT_EQ(prepare(*init, true, {cluster_}), kGoOn) << printed_;
  EXPECT_EQ(read_file(master_), "CorvaUserid = corva\nCorvaGroupid = corva\nCorvaDB = corva_sqlite\n");
  EXPECT_EQ(mode_of(master_), 0644u);
  finish(*init, -2);
  EXPECT_EQ(access(master_.c_str(), F_OK), -1);
}

TEST_F(ConfigInitTest, ExistingDataIsReplacedOnlyWhenTheAnswerIsYes) {
  {
    // The tables are made in a block of their own, so that the transaction and then the connection
    // are gone before prepare() opens the database.
    DBConnection conn;
    int rc = conn.connect(OdbcTestEnv::kSqliteDsn, "", "");
    ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
    TxObject tx(&conn);
    ASSERT_EQ(ConfigStore(tx).createTables(), 0);
  }
  cfgloc(OdbcTestEnv::kSqliteDsn);
  master("CorvaDB = corva_sqlite\n");
  // One line for each question: "yes" allows the replacement and "Y" the start. This covers a
  // whole word as well as a capital letter.
  auto yes = make("yes\nY\n");
  ASSERT_EQ(prepare(*yes, false, {cluster_}), kGoOn) << printed_;
  EXPECT_NE(
      printed_.find("The database specified, corva_sqlite, already contains Corvane configuration data.\nDo "
                    "you want to replace the Corvane configuration data? (y/n): "),
      std::string::npos)
      << printed_;
  // make() below overwrites the pointer, so the stream is closed here.
  fclose(answers_);
  answers_ = nullptr;

  auto no = make("n\n");
  EXPECT_EQ(prepare(*no, false, {cluster_}), 0);
  // The refusal ends the run at the first question, before the second is asked.
  EXPECT_EQ(printed_.find("Continue?"), std::string::npos) << printed_;
  EXPECT_NE(printed_.find("cvrconfig: The database was not initialized.\n"), std::string::npos) << printed_;
  fclose(answers_);
  answers_ = nullptr;

  // With no answers to read, a quiet run still goes on and only announces the replacement.
  auto quiet = make();
  ASSERT_EQ(prepare(*quiet, true, {cluster_}), kGoOn) << printed_;
  EXPECT_NE(printed_.find("All configuration data in the Corvane tables is replaced.\n"), std::string::npos)
      << printed_;
}

TEST_F(ConfigInitTest, AToolkitFileAddsItsConfigurationForTheRun) {
  cfgloc(OdbcTestEnv::kSqliteDsn);
  master("CorvaDB = corva_sqlite\n");
  std::string topo = dir_.file("topology");
  // One cv-config and one cv-regions stanza count as 2, which is above 1, so the made file also
  // gets the ADMIN_FILE line checked below.
  std::ofstream(topo) << "cv-config:\nMAX_STARTERS = 3\ncv-regions: r1\n";
  auto init = make();
  ASSERT_EQ(prepare(*init, true, {cluster_}, topo), kGoOn) << printed_;
  V got = files(*init);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], cluster_);
  // rfind with position 0 tests for a prefix, since the end of the temporary name differs from run
  // to run.
  EXPECT_EQ(got[1].rfind(dir_.file("Corva_config."), 0), 0u) << got[1];
  std::string made = read_file(got[1]);
  EXPECT_NE(made.find("MAX_STARTERS = 3\nADMIN_FILE = " + dir_.file("Corva_admin.")), std::string::npos)
      << made;
  EXPECT_NE(printed_.find(cluster_ + "\n" + topo + "\n"), std::string::npos) << printed_;
  remove_tmp_configs();
  EXPECT_EQ(access(got[1].c_str(), F_OK), -1);
}

}  // namespace
