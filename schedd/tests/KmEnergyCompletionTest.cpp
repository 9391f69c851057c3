// The energy figures of an ending step on a configuration database (each
// data source of the test set-up): a first run that completed leaves its
// tag in the database, one that did not leaves none, and a later run is
// credited with the power it saved against the tag's nominal frequency.
#include <gtest/gtest.h>

#include <vector>

#include "KmDaemon.h"
#include "RecordLockGuards.h"
#include "ScheddLockGuards.h"
#include "ScheddStep.h"
#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/TCVR_EnergyPolicyTag.h"
#include "base_class/TxObject.h"
#include "config/CvMachine.h"
#include "job/Credential.h"
#include "job/CvEnergyUtil.h"
#include "job/Status.h"
#include "tests/EnergyNodeFiles.h"
#include "tests/FiledStepFixture.h"
#include "tests/OdbcTestEnv.h"
#include "tests/ScheddTestJobs.h"
#include "tests/ScheddTestPeer.h"
#include "util/testing/CaptureLog.h"

namespace {

constexpr int kNominal = 2400000;

class EnergyCompletionTest : public schedd_test::FiledStepTest<schedd_test::QueueRecordingDaemon>,
                             public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    std::string why;
    if (!OdbcTestEnv::get().available(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(OdbcTestEnv::get().reset(GetParam(), &why)) << why;
    {
      DBConnection conn;
      int rc = conn.connect(GetParam(), "", "");
      ASSERT_TRUE(rc == 0 || rc == 1) << conn.lastError();
      TxObject tx(&conn);
      TCVR_EnergyPolicyTag t;
      ASSERT_EQ(tx.createTable(t), 0);
    }
    write_energy_node_files(node, {kNominal, 1200000});
    CvEnergyUtil::setRoot(string(node.path().c_str()));
    d.energy().setDatabase(string(GetParam()), 7);
    auto coeff = std::make_shared<CvCoEfficients>();
    coeff->add(1200000, {1, 1, 1, 1, 0, 0});
    d.energy().setCoefficients(coeff);
    makeJob("host.6", "host.6.0");
    auto* cred = new Credential;
    cred->userName(string("nobody"));
    job->credential(cred);
    for (const char* name : {"127.0.0.2", "127.0.0.3"}) addMachine(name, statusIn(Status::STATE_COMPLETED));
    ASSERT_NO_FATAL_FAILURE(fileJob());
    // The final statuses: each machine measured 10 J, 1 GIPS, 2 GB/s and a
    // CPI of 0.5.
    ASSERT_EQ(ss->machineListCount(), 2);
    for (int i = 0; i < 2; ++i) {
      Status& st = finals[i];
      st._state = Status::STATE_COMPLETED;
      st._power = 10e6;
      st._gips = 1;
      st._gbs = 2;
      st._cpi = 0.5;
      ss->completion_record[i] = &st;
    }
    step->_power_policy_tag = string("nobody.mytag");
    step->startTime(1000);
    step->completionDate(1100);
  }
  void TearDown() override {
    for (int i = 0; ss && i < ss->machineListCount(); ++i) ss->completion_record[i] = nullptr;
    CvEnergyUtil::setRoot(string());
    FiledStepTest::TearDown();
  }
  void end(int flags, int final_state) {
    step->_energy_flag = flags;
    {
      StepLockGuard hold(ss, TracedLock::WRITE, "test");
      d.energy().setStepEnergy(ss, final_state);
    }
    // A first run's tag is stored by the tag writer, after the step's lock
    // is let go.
    ASSERT_TRUE(d.energy().drainTagWrites(60000));
  }
  // The rows of the tag mytag, whoever's.
  int rows() {
    DBConnection conn;
    int rc = conn.connect(GetParam(), "", "");
    if (rc != 0 && rc != 1) return -1;
    TxObject tx(&conn);
    DBCondition c;
    c.where("energy_tag_name", DBCondition::EQ, "mytag");
    return tx.count("TCVR_EnergyPolicyTag", &c);
  }
  Ref<CvEnergyTag> stored() {
    return d.energy().readDBEnergyTag(string("mytag"), KmEnergy::uidOf(string("nobody")), nullptr);
  }

  TempDir node;
  Status finals[2];
};

TEST_P(EnergyCompletionTest, AFirstRunLeavesItsTagAndALaterOneIsCreditedWithTheSaving) {
  const int first = Step::FLAG_ENERGY_ON | Step::FLAG_ENERGY_FIRSTTIMERUN;
  CaptureLog log(D_ALWAYS);
  end(first, Step::STATE_REMOVED);
  EXPECT_NE(log.text().find("The energy tag will not be generated"), std::string::npos);
  EXPECT_FALSE(stored()) << "a run that did not complete";

  ASSERT_NO_FATAL_FAILURE(end(first, Step::STATE_COMPLETED));
  EXPECT_DOUBLE_EQ(step->_power_consumption, 20.0 / 100);
  EXPECT_DOUBLE_EQ(step->_power_gips, 2);
  EXPECT_DOUBLE_EQ(step->_power_gbs, 4);
  EXPECT_DOUBLE_EQ(step->_power_cpi, 1);
  Ref<CvEnergyTag> tag = stored();
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->frequency_array, (std::vector<int>{kNominal, 1200000}));
  EXPECT_DOUBLE_EQ(tag->predict_power_array[0], 0.2);
  EXPECT_STREQ(tag->job_step_id.c_str(), "host.6.0");

  // A later run used 5 J on each machine: 0.1 W less than the tag's
  // nominal 0.2 W.
  for (Status& st : finals) st._power = 5e6;
  end(Step::FLAG_ENERGY_ON, Step::STATE_COMPLETED);
  EXPECT_DOUBLE_EQ(step->_power_consumption, 0.1);
  EXPECT_DOUBLE_EQ(step->_saved_energy, 0.1);

  // Without its tag nothing is saved.
  step->_power_policy_tag = string("nobody.gone");
  end(Step::FLAG_ENERGY_ON, Step::STATE_COMPLETED);
  EXPECT_DOUBLE_EQ(step->_saved_energy, 0);
  EXPECT_NE(log.text().find("Can't calculate the saved energy, set to 0.0(-1)"), std::string::npos);
}

// Two first runs of one tag (two steps naming a new tag, or two jobs
// submitted before the first ended) leave one tag: the last one's rows.
TEST_P(EnergyCompletionTest, TwoFirstRunsOfOneTagLeaveOneTag) {
  const int first = Step::FLAG_ENERGY_ON | Step::FLAG_ENERGY_FIRSTTIMERUN;
  ASSERT_NO_FATAL_FAILURE(end(first, Step::STATE_COMPLETED));
  EXPECT_EQ(rows(), 2);
  for (Status& st : finals) st._power = 30e6;
  ASSERT_NO_FATAL_FAILURE(end(first, Step::STATE_COMPLETED));
  EXPECT_EQ(rows(), 2) << "each frequency once";
  Ref<CvEnergyTag> tag = stored();
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->frequency_array, (std::vector<int>{kNominal, 1200000}));
  EXPECT_DOUBLE_EQ(tag->predict_power_array[0], 0.6) << "the last run's figures";
}

INSTANTIATE_TEST_SUITE_P(Backends, EnergyCompletionTest,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
