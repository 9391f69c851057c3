// cvrqetag and cvrrmetag against the real resource manager on a
// configuration database, for each data source: tags stored as rows (one
// per frequency) are listed as blocks, an owner's removal takes the rows of
// that tag out, and the resource manager refuses a removal of another
// user's tags by a user who is no administrator, whatever the command or
// the request says.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/query/QueryApi.h"
#include "api/query/RemoveEnergyTags.h"
#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TCVR_EnergyPolicyTag.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TxObject.h"
#include "db/lib/tests/OdbcTestEnv.h"
#include "tests/system/common/CapturedRun.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/resmgr/ResMgrFixture.h"
#include "util/CvError.h"
#include "util/testing/Eventually.h"
#include "util/testing/TestAccount.h"

namespace {

constexpr int kClusterId = 7;

class ETagCommandsOnDatabase : public ResMgrFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  ETagCommandsOnDatabase() : ResMgrFixture("etagdb") {}

  void SetUp() override {
    std::string why;
    if (!OdbcTestEnv::get().reset(GetParam(), &why)) GTEST_SKIP() << why;
    ResMgrFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    account = "cvredb" + std::to_string(getpid() % 100000);
    ASSERT_TRUE(make_test_account(account));
    const passwd* pw = getpwnam(account.c_str());
    ASSERT_NE(pw, nullptr);
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    fill_database();
    if (HasFatalFailure()) return;
    std::ofstream(dir.file("Corva.cfg"), std::ios::app) << "CorvaDB = " << GetParam() << "\n";
    write_config("root", free_port(), free_port(), "[machine default]\n[machine 127.0.0.1]\n");
    launch();
  }
  void TearDown() override {
    ResMgrFixture::TearDown();
    if (!account.empty()) remove_test_account(account);
    if (!intruder.empty()) remove_test_account(intruder);
  }

  // The cluster "default" as 7 with one coefficient row (so that it is
  // energy aware), and the account's tags t1 (two frequencies, the nominal
  // one first) and t2 (one).
  void fill_database() {
    DBConnection conn;
    int rc = conn.connect(GetParam(), "", "");
    ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
    TxObject tx(&conn);
    TCV_Cluster cluster;
    ASSERT_EQ(tx.createTable(cluster), 0);
    cluster.set_clusterID(kClusterId);
    cluster.set_cluster_name("default");
    ASSERT_EQ(tx.insert(cluster, false), 0);
    TCVR_EnergyCoEfficients coeffs;
    ASSERT_EQ(tx.createTable(coeffs), 0);
    coeffs.set_frequency(2400000);
    coeffs.set_clusterID(kClusterId);
    for (int i = 0; i < 6; ++i) coeffs.set_coeff(i, 0.5 + i);
    ASSERT_EQ(tx.insert(coeffs, false), 0);
    TCVR_EnergyPolicyTag tag;
    ASSERT_EQ(tx.createTable(tag), 0);
    struct Row {
      const char* name;
      int frequency;
      double power, saving;
      int time;
      double degradation;
    };
    const Row rows[] = {{"t1", 2400000, 180.0, 0.0, 1100, 0.0},
                        {"t1", 2000000, 150.0, 0.125, 1300, 0.25},
                        {"t2", 2400000, 170.0, 0.0, 900, 0.0}};
    for (const Row& r : rows) {
      tag.set_energy_tag_name(r.name);
      tag.set_userid(static_cast<int>(uid));
      tag.set_frequency(r.frequency);
      tag.set_clusterID(kClusterId);
      tag.set_job_step_id("127.0.0.5.12.0");
      tag.set_user_name(account.c_str());
      tag.set_last_used_time(1767225600);
      tag.set_estimated_energy(r.power);
      tag.set_energy_saving_pct(r.saving);
      tag.set_estimated_exec_time(r.time);
      tag.set_perf_degrad_pct(r.degradation);
      ASSERT_EQ(tx.insert(tag, false), 0);
    }
    ASSERT_EQ(tx.commit(), 0);
  }

  // The tag rows of the account left in the database.
  int tag_rows() {
    DBConnection conn;
    int rc = conn.connect(GetParam(), "", "");
    if (rc != 0 && rc != 1) return -1;
    TxObject tx(&conn);
    DBCondition cond;
    cond.where("userid", DBCondition::EQ, static_cast<int>(uid));
    return tx.count(TCVR_EnergyPolicyTag::table.name(), &cond);
  }

  int command(const char* program, const char* name, const std::vector<std::string>& words,
              std::string& printed, bool as_account) {
    return as_account ? command_as(uid, gid, program, name, words, printed)
                      : command_as(0, 0, program, name, words, printed);
  }
  // The command run as as_uid / as_gid (root's own run for 0).
  int command_as(uid_t as_uid, gid_t as_gid, const char* program, const char* name,
                 const std::vector<std::string>& words, std::string& printed) {
    CapturedRun r;
    r.program = program;
    r.argv = {name};
    r.argv.insert(r.argv.end(), words.begin(), words.end());
    r.out = dir.file("command.out");
    r.set = {{"CORVA_CONFIG", dir.file("Corva.cfg")}, {"TZ", "UTC"}};
    if (as_uid != 0) {
      r.as_user = true;
      r.uid = as_uid;
      r.gid = as_gid;
      r.dir = "/";
    }
    return r.run(printed);
  }

  // A second account, who owns no tag and is no administrator.
  void make_intruder() {
    intruder = "cvredi" + std::to_string(getpid() % 100000);
    ASSERT_TRUE(make_test_account(intruder));
    const passwd* pw = getpwnam(intruder.c_str());
    ASSERT_NE(pw, nullptr);
    intruder_uid = pw->pw_uid;
    intruder_gid = pw->pw_gid;
  }

  // DeleteEnergyTagCmd sent as as_uid / as_gid for the account's tag tag,
  // past every check of the command and the interface: the acknowledgement,
  // or -1000 when the conversation broke.
  int delete_request_as(uid_t as_uid, gid_t as_gid, const char* tag) {
    return on_thread_as<int>(as_uid, as_gid, -1000, [&] {
      ResMgrClient c(port, "127.0.0.1");
      if (!c.ok()) return -1000;
      return c.ask(DeleteEnergyTagCmd, [&](CvStream& st) {
        string user(account.c_str()), job(""), name(tag);
        int64_t deadline = 0;
        return st.route(user) && st.route(job) && st.route(name) && st.route(deadline);
      });
    });
  }

  std::string account;
  std::string intruder;
  uid_t uid = 0;
  gid_t gid = 0;
  uid_t intruder_uid = 0;
  gid_t intruder_gid = 0;
};

TEST_P(ETagCommandsOnDatabase, TagsAreListedAndAnOwnerRemovesOne) {
  std::string printed;
  ASSERT_EQ(command(CVR_CVRQETAG_BIN, "cvrqetag", {"-u", account}, printed, false), 0) << printed;
  EXPECT_NE(printed.find("          Tag Name: t1\n      Generated by: 127.0.0.5.12.0\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("          Tag Name: t2\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("          2.00             0.054167         12.5             1300       25.0\n"),
            std::string::npos)
      << printed;

  ASSERT_EQ(command(CVR_CVRRMETAG_BIN, "cvrrmetag", {"-e", "t1"}, printed, true), 0) << printed;
  EXPECT_EQ(printed, "cvrrmetag: User " + account + " removed 1 energy policy tags.\n");
  EXPECT_EQ(tag_rows(), 1);
  ASSERT_EQ(command(CVR_CVRQETAG_BIN, "cvrqetag", {}, printed, true), 0) << printed;
  EXPECT_EQ(printed.find("Tag Name: t1"), std::string::npos) << printed;
  EXPECT_NE(printed.find("          Tag Name: t2\n"), std::string::npos) << printed;
  // Nothing is left to match.
  ASSERT_EQ(command(CVR_CVRRMETAG_BIN, "cvrrmetag", {"-e", "t1"}, printed, true), 0) << printed;
  EXPECT_EQ(printed, "cvrrmetag: There is no energy policy tag to remove.\n");
}

// The removal right is the resource manager's to decide, from who the
// connection proves the caller is: a user who names another user's tags
// through the interface itself (past the command's own check), or in a
// request of their own, removes nothing.
TEST_P(ETagCommandsOnDatabase, AnotherUsersRemovalIsRefusedByTheResourceManager) {
  make_intruder();
  if (HasFatalFailure()) return;
  setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
  // The removal of the account's tag tag, asked as uid/gid: the call's
  // result, the error's text in said.
  auto remove_as = [&](uid_t as_uid, gid_t as_gid, const char* tag, std::string& said) {
    return on_thread_as<int>(as_uid, as_gid, -1, [&] {
      cvr_resmgr_handle_t h = nullptr;
      CvError* err = nullptr;
      int result = cvr_init_resmgr(CVR_API_VERSION, &h, &err);
      int count = -1;
      if (result == CVR_API_OK)
        result = cvr_remove_energy_tags(h, account.c_str(), tag, nullptr, 0, &count, &err);
      said = err ? err->text().c_str() : "";
      delete err;
      if (h) cvr_free_resmgr(&h, nullptr);
      return result;
    });
  };
  std::string said;
  EXPECT_EQ(remove_as(intruder_uid, intruder_gid, "t1", said), CVR_API_ERROR) << said;
  EXPECT_NE(said.find("refused"), std::string::npos) << said;
  EXPECT_EQ(tag_rows(), 3);
  // The request itself is acknowledged with the refusal, -1, and the
  // resource manager says whose request it refused.
  EXPECT_EQ(delete_request_as(intruder_uid, intruder_gid, "t1"), -1);
  EXPECT_TRUE(file_has(log(), intruder + " may not remove the energy policy tags of " + account + ".\n"))
      << read_file(log());
  EXPECT_EQ(tag_rows(), 3);
  // The same call as the owner goes through: the refusal was the right's.
  EXPECT_EQ(remove_as(uid, gid, "t2", said), CVR_API_OK) << said;
  EXPECT_EQ(tag_rows(), 2);
  // And so does the owner's own request: one tag name removed.
  EXPECT_EQ(delete_request_as(uid, gid, "t1"), 1);
  EXPECT_EQ(tag_rows(), 0);
}

// The command's own refusals end it with 1 before anything reaches the
// resource manager; root, the administrator of this cluster, removes
// another user's tags when it names the user.
TEST_P(ETagCommandsOnDatabase, RootAndOtherUsersAreRefusedAndTheAdministratorRemoves) {
  make_intruder();
  if (HasFatalFailure()) return;
  const std::string root_refusal = "cvrrmetag: Energy policy tags are not generated by root.\n";
  struct Case {
    const char* what;
    bool as_intruder;  // else root
    std::vector<std::string> words;
    int code;
    std::string printed;
    int rows_left;
  } cases[] = {
      {"root names no user", false, {"-e", "t1"}, 1, root_refusal, 3},
      {"root names root", false, {"-u", "root"}, 1, root_refusal, 3},
      {"another user",
       true,
       {"-u", account},
       1,
       "cvrrmetag: The command failed because only administrator or " + account +
           " can remove energy policy tags for " + account + ".\n",
       3},
      {"the administrator",
       false,
       {"-u", account, "-e", "t2"},
       0,
       "cvrrmetag: User root removed 1 energy policy tags.\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string printed;
    EXPECT_EQ(c.as_intruder
                  ? command_as(intruder_uid, intruder_gid, CVR_CVRRMETAG_BIN, "cvrrmetag", c.words, printed)
                  : command_as(0, 0, CVR_CVRRMETAG_BIN, "cvrrmetag", c.words, printed),
              c.code)
        << printed;
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(tag_rows(), c.rows_left);
  }
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, ETagCommandsOnDatabase,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == OdbcTestEnv::kSqliteDsn ? "Sqlite" : "Postgres";
                         });

}  // namespace
