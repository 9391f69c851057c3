// cvrqetag and cvrrmetag against the real resource manager on a
// configuration database, for each data source: tags stored as rows (one
// per frequency) are listed as blocks, and an owner's removal takes the
// rows of that tag out.
//
// DISABLED_: the resource manager of this tree answers every energy tag
// query and removal as "energy awareness disabled" (-2); the cases are
// meant to be enabled once it reads the energy data from the database.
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
    CapturedRun r;
    r.program = program;
    r.argv = {name};
    r.argv.insert(r.argv.end(), words.begin(), words.end());
    r.out = dir.file("command.out");
    r.set = {{"CORVA_CONFIG", dir.file("Corva.cfg")}, {"TZ", "UTC"}};
    if (as_account) {
      r.as_user = true;
      r.uid = uid;
      r.gid = gid;
      r.dir = "/";
    }
    return r.run(printed);
  }

  std::string account;
  std::string intruder;
  uid_t uid = 0;
  gid_t gid = 0;
};

TEST_P(ETagCommandsOnDatabase, DISABLED_TagsAreListedAndAnOwnerRemovesOne) {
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
// through the interface itself (past the command's own check) removes
// nothing.
TEST_P(ETagCommandsOnDatabase, DISABLED_AnotherUsersRemovalIsRefusedByTheResourceManager) {
  intruder = "cvredi" + std::to_string(getpid() % 100000);
  ASSERT_TRUE(make_test_account(intruder));
  const passwd* pw = getpwnam(intruder.c_str());
  ASSERT_NE(pw, nullptr);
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
  EXPECT_EQ(remove_as(pw->pw_uid, pw->pw_gid, "t1", said), CVR_API_ERROR) << said;
  EXPECT_NE(said.find("refused"), std::string::npos) << said;
  EXPECT_EQ(tag_rows(), 3);
  // The same call as the owner goes through: the refusal was the right's.
  EXPECT_EQ(remove_as(uid, gid, "t2", said), CVR_API_OK) << said;
  EXPECT_EQ(tag_rows(), 2);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, ETagCommandsOnDatabase,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == OdbcTestEnv::kSqliteDsn ? "Sqlite" : "Postgres";
                         });

}  // namespace
