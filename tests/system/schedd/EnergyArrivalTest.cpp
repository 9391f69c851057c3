// Jobs with energy keywords arriving at a scheduling daemon on a
// configuration database that holds its cluster's energy coefficients: the
// owner's tag that is not there yet is a first run at the node's nominal
// frequency, another user's unknown tag refuses the job while that user's
// stored tag is used, a stored tag gives the frequency that meets the
// step's saving, and what a submitter puts in
// the daemon's energy fields does not stay; with a frequency program
// configured the program chooses. Run on each data source of the test
// set-up.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TCVR_EnergyPolicyTag.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TxObject.h"
#include "db/lib/tests/OdbcTestEnv.h"
#include "job/StepVars.h"
#include "schedd/tests/EnergyNodeFiles.h"
#include "tests/system/schedd/StartOrderFixture.h"
#include "util/testing/TestAccount.h"

namespace schedd_test {
namespace {

constexpr int kNominal = 2400000;
constexpr int kCluster = 7;

class EnergyArrival : public StartOrder, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    std::string why;
    if (!OdbcTestEnv::get().available(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(OdbcTestEnv::get().reset(GetParam(), &why)) << why;
    // Another user than the job's owner, with a uid the tag lookup uses.
    other = "cvrear" + std::to_string(getpid() % 100000);
    ASSERT_TRUE(make_test_account(other));
    StartOrder::SetUp();
  }
  void TearDown() override {
    StartOrder::TearDown();
    unsetenv("CV_ENERGY_SYS_ROOT");
    if (!other.empty()) remove_test_account(other);
  }
  // The database (the cluster, its coefficients, nobody's tag "stored" and
  // the other user's tag "theirs", alike), the node's frequency files and
  // the master file naming the database.
  void beforeStart() override {
    DBConnection conn;
    int rc = conn.connect(GetParam(), "", "");
    ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
    TxObject tx(&conn);
    TCV_Cluster cluster;
    ASSERT_EQ(tx.createTable(cluster), 0);
    cluster.set_clusterID(kCluster);
    cluster.set_cluster_name("default");
    ASSERT_EQ(tx.insert(cluster, false), 0);
    TCVR_EnergyCoEfficients e;
    ASSERT_EQ(tx.createTable(e), 0);
    e._columns = 0xff;
    for (int f : {2000000, 1600000}) {
      e.set_clusterID(kCluster);
      e.set_frequency(f);
      for (int i = 0; i < 6; ++i) e.set_coeff(i, 1.0);
      ASSERT_EQ(tx.insert(e, false), 0);
    }
    TCVR_EnergyPolicyTag t;
    ASSERT_EQ(tx.createTable(t), 0);
    t._columns = (1ULL << TCVR_EnergyPolicyTag::COLUMN_COUNT) - 1;
    struct Row {
      int freq;
      double saving;
    } rows[] = {{kNominal, 0}, {2000000, 0.05}, {1600000, 0.15}};
    struct Owner {
      const char* tag;
      std::string user;
    } owners[] = {{"stored", "nobody"}, {"theirs", other}};
    for (const Owner& o : owners)
      for (const Row& r : rows) {
        t.set_energy_tag_name(o.tag);
        t.set_userid(account_uid(o.user.c_str()));
        t.set_frequency(r.freq);
        t.set_clusterID(kCluster);
        t.set_job_step_id("other.1.0");
        t.set_user_name(o.user.c_str());
        t.set_last_used_time(1000);
        t.set_estimated_energy(r.freq / 10000.0);
        t.set_energy_saving_pct(r.saving);
        t.set_estimated_exec_time(r.freq / 10000);
        t.set_perf_degrad_pct(0);
        ASSERT_EQ(tx.insert(t, false), 0);
      }
    write_energy_node_files(node, {kNominal, 2000000, 1600000});
    setenv("CV_ENERGY_SYS_ROOT", node.path().c_str(), 1);
    write_file(dir.file("Corva.cfg"),
               "CorvaConfig = " + dir.file("cluster.cfg") + "\nCorvaDB = " + std::string(GetParam()) + "\n");
  }
  // The rows of nobody's "stored" tag used since the test wrote them.
  int usedRows() {
    DBConnection conn;
    int rc = conn.connect(GetParam(), "", "");
    if (rc != 0 && rc != 1) return -1;
    TxObject tx(&conn);
    DBCondition c;
    c.where("energy_tag_name", DBCondition::EQ, "stored").where("last_used_time", DBCondition::GT, 1000LL);
    return tx.count("TCVR_EnergyPolicyTag", &c);
  }

  // Submits a job of nobody's whose step names tag on nodes it does not
  // share, with the daemon's energy fields filled in as a submitter might;
  // answers the daemon's answer and sets sid to the step's id.
  int submitWithTag(const char* tag, int saving_req, std::string& sid) {
    ScheddClient client(schedd_port);
    if (!client.ok()) return -1;
    std::string host;
    int number = -1;
    if (!client.jobId(host, number)) return -1;
    Job* j = submit_job(host, number, "nobody", account_uid("nobody"), {dir.file("prog")});
    held.push_back(j);
    Job::cursor_t cur = nullptr;
    Step* s = j->getFirstJobStep(cur);
    s->sharingType(Step::NOT_SHARED);
    s->getStepVars().energy_policy_tag = string(tag);
    s->getStepVars().energy_saving_req = saving_req;
    s->_energy_flag = Step::FLAG_ENERGY_ON | Step::FLAG_ENERGY_FIRSTTIMERUN;
    s->_cpu_frequency = 1234;
    s->_estimated_power = 5;
    sid = std::string(j->id().c_str()) + ".0";
    return client.submit(j, {dir.file("prog")}, dir.file("job.cmd"));
  }

  TempDir node{"energynode"};
  std::string other;
};

TEST_P(EnergyArrival, EachStepRunsAtTheFrequencyItsTagGives) {
  ASSERT_TRUE(log_has("The energy function is enabled"));
  struct Case {
    const char* what;
    std::string tag;
    int saving_req;
    int answer;
    int flags;
    int freq;
  } cases[] = {
      {"the owner's new tag", "newtag", 0, 1, Step::FLAG_ENERGY_ON | Step::FLAG_ENERGY_FIRSTTIMERUN,
       kNominal},
      {"another user's unknown tag", other + ".newtag", 0, 0, 0, 0},
      {"another user's stored tag", other + ".theirs", 10, 1, Step::FLAG_ENERGY_ON, 1600000},
      {"the owner's stored tag", "stored", 10, 1, Step::FLAG_ENERGY_ON, 1600000},
      {"no tag, with the submitter's own figures", "", 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string sid;
    EXPECT_EQ(submitWithTag(c.tag.c_str(), c.saving_req, sid), c.answer);
    if (c.answer == 0) {
      EXPECT_TRUE(log_has("JOB_ARRIVED: Cannot find the energy policy tag for the job."));
      EXPECT_FALSE(with_step(sid, [](Step*) {})) << "the job is not queued";
      continue;
    }
    EXPECT_TRUE(with_step(sid, [&](Step* got) {
      EXPECT_EQ(got->state(), Step::STATE_IDLE);
      EXPECT_EQ(got->_energy_flag, c.flags);
      EXPECT_EQ(got->_cpu_frequency, c.freq);
      EXPECT_DOUBLE_EQ(got->_estimated_power, c.freq == 1600000 ? 160.0 : 0.0);
      EXPECT_EQ(got->_estimated_time, c.freq == 1600000 ? 160 : 0);
    }));
  }
  EXPECT_TRUE(log_has("now wetag = nobody.newtag"));
  EXPECT_EQ(usedRows(), 3) << "the stored tag's use is recorded";
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

// With a frequency program configured the program chooses: the step of a
// stored tag carries -1 and no estimates.
class EnergyArrivalWithProgram : public EnergyArrival {
 protected:
  std::string extraConfiguration() override { return "ENERGY_FREQUENCY_PROGRAM = /bin/true\n"; }
};

TEST_P(EnergyArrivalWithProgram, TheProgramChoosesTheFrequencyOfAStoredTag) {
  std::string sid;
  ASSERT_EQ(submitWithTag("stored", 10, sid), 1);
  EXPECT_TRUE(log_has("use external program to determine the frequency."));
  EXPECT_TRUE(with_step(sid, [&](Step* got) {
    EXPECT_EQ(got->_energy_flag, Step::FLAG_ENERGY_ON);
    EXPECT_EQ(got->_cpu_frequency, -1);
    EXPECT_DOUBLE_EQ(got->_estimated_power, 0.0);
    EXPECT_EQ(got->_estimated_time, 0);
  }));
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, EnergyArrivalWithProgram,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const auto& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Backends, EnergyArrival,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace schedd_test
