// The energy policy tags in the configuration database, on each data source
// of the test set-up (SQLite, PostgreSQL): written in one transaction, read
// back by name and uid in the order asked for, stamped when used.
#include <gtest/gtest.h>
#include <sqlext.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KmEnergy.h"
#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/OdbcApi.h"
#include "base_class/TCVR_EnergyPolicyTag.h"
#include "base_class/TxObject.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "job/Credential.h"
#include "job/CvEnergyUtil.h"
#include "job/StepVars.h"
#include "tests/EnergyNodeFiles.h"
#include "tests/OdbcTestEnv.h"
#include "tests/ScheddTestJobs.h"
#include "util/testing/CaptureLog.h"

namespace {

// The cluster ID that energy_ reads and writes under. The read test uses kCluster + 1 to show that
// the rows of another cluster are not found.
constexpr int kCluster = 7;

// Runs each test once per data source, whose name is GetParam(). energy_ gets only that name and
// connects by itself, while conn_ is the test's own connection for counting rows and adding an
// index. What conn_ counts is therefore what energy_ really committed, not what it holds in an
// open transaction.
class KmEnergyTagStoreTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The order matters: an unavailable data source skips the test before anything is touched, the
  // reset then drops what an earlier test left, and only after that is the empty tag table
  // created.
  void SetUp() override {
    std::string why;
    if (!OdbcTestEnv::get().available(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(OdbcTestEnv::get().reset(GetParam(), &why)) << why;
    int rc = conn_.connect(GetParam(), "", "");
    // Both 0 and 1 count as connected; another value fails the test with the connection's own
    // error text.
    ASSERT_TRUE(rc == 0 || rc == 1) << conn_.lastError();
    TxObject tx(&conn_);
    TCVR_EnergyPolicyTag t;
    ASSERT_EQ(tx.createTable(t), 0);
    energy_.setDatabase(string(GetParam()), kCluster);
  }

  // A tag of uid 1000 whose entries run from fast to slow.
  static void fill(CvEnergyTag& tag, const std::vector<int>& freqs) {
    tag.job_step_id = "host.3.0";
    tag.user_name = "ann";
    // Each figure depends on the position. Three entries get the powers 200, 190, 180, the savings
    // 0.3, 0.2, 0.1, the times 100, 150, 200 and the slowdowns 2, 1, 0. Savings and slowdowns fall
    // from entry to entry, so sorting by either one in rising order reverses the order of writing.
    for (size_t i = 0; i < freqs.size(); ++i)
      tag.add_entry(freqs[i], 200.0 - 10 * i, 0.3 - 0.1 * i, 100 + 50 * static_cast<int>(i), 2.0 - i);
  }

  // The rows of a tag name, whoever's.
  int rowsNamed(const char* name) {
    // The condition names neither uid nor cluster, so a row left behind under any user is counted
    // too.
    TxObject tx(&conn_);
    DBCondition c;
    c.where("energy_tag_name", DBCondition::EQ, name);
    return tx.count("TCVR_EnergyPolicyTag", &c);
  }

  // Runs a statement the table objects do not make (the test's own
  // constraint).
  void execute(const char* sql) {
    const OdbcApi* api = conn_.api();
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_TRUE(SQL_SUCCEEDED(api->AllocHandle(SQL_HANDLE_STMT, conn_.handle(), &stmt)));
    SQLRETURN rc = api->Prepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
    // rc keeps the first failure: a statement that could not be prepared is not executed, and the
    // check below reports it.
    if (SQL_SUCCEEDED(rc)) rc = api->Execute(stmt);
    // The handle is freed before the check, because a failing ASSERT returns from this function at
    // once and would leak it.
    api->FreeHandle(SQL_HANDLE_STMT, stmt);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql;
    // energy_ works over another connection, so the statement must not stay in an open transaction
    // of conn_, where the new index would not yet hold for energy_'s inserts.
    if (!conn_.autoCommit()) conn_.endTransaction(true);
  }

  DBConnection conn_;
  KmEnergy energy_;
};

// Writes three entries once and reads them back under each sort column. The tag must come back
// whole each time; only the order of its entries may differ.
TEST_P(KmEnergyTagStoreTest, AWrittenTagIsReadBackInTheOrderAskedFor) {
  CvEnergyTag tag(string("fast"), 1000);
  fill(tag, {2400000, 2000000, 1600000});
  ASSERT_EQ(energy_.writeDBEnergyTag(tag), 3);
  // Both percentage columns give rising order, here the slowest frequency first, and the
  // upper-case spelling shows that the case of the column name does not matter. The frequency and
  // null cases expect the fastest first.
  struct Case {
    const char* sort;
    std::vector<int> freqs;
  } cases[] = {
      {"perf_degrad_pct", {1600000, 2000000, 2400000}},
      {"ENERGY_SAVING_PCT", {1600000, 2000000, 2400000}},
      {"frequency", {2400000, 2000000, 1600000}},
      {nullptr, {2400000, 2000000, 1600000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sort ? c.sort : "no order");
    Ref<CvEnergyTag> got = energy_.readDBEnergyTag(string("fast"), 1000, c.sort);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->frequency_array, c.freqs);
    EXPECT_STREQ(got->energy_tag_name.c_str(), "fast");
    EXPECT_EQ(got->user_id, 1000);
    EXPECT_STREQ(got->job_step_id.c_str(), "host.3.0");
    EXPECT_STREQ(got->user_name.c_str(), "ann");
    EXPECT_GT(got->last_update_time, 0);
    // The position of an entry changes with the sort, so it is looked up by frequency. 2000000 was
    // written second (i = 1): power 200 - 10 = 190, saving 0.3 - 0.1 = 0.2, time 100 + 50 = 150
    // and slowdown 2 - 1 = 1.
    int i = got->indexOf(2000000);
    ASSERT_GE(i, 0);
    EXPECT_DOUBLE_EQ(got->predict_power_array[i], 190.0);
    EXPECT_DOUBLE_EQ(got->energy_saving_pct_array[i], 0.2);
    EXPECT_EQ(got->predict_elapse_time_array[i], 150);
    EXPECT_DOUBLE_EQ(got->perf_degrad_pct_array[i], 1.0);
  }
  // Another uid's, another cluster's or another name's rows are not it.
  EXPECT_FALSE(energy_.readDBEnergyTag(string("fast"), 1001, nullptr));
  // The beginning of a stored name must not match: names are compared whole.
  EXPECT_FALSE(energy_.readDBEnergyTag(string("fas"), 1000, nullptr));
  // A second object on the same data source differs from energy_ in the cluster ID alone, so a
  // missing tag here can only come from the cluster condition.
  KmEnergy other;
  other.setDatabase(string(GetParam()), kCluster + 1);
  EXPECT_FALSE(other.readDBEnergyTag(string("fast"), 1000, nullptr));
}

// The table itself accepts repeated frequencies, so the test adds a unique index to force an error
// in the middle of a write. Two rows are already inserted when the third fails, and both must be
// gone afterwards.
TEST_P(KmEnergyTagStoreTest, AFailedInsertLeavesNoRowOfTheTag) {
  ASSERT_NO_FATAL_FAILURE(
      execute("CREATE UNIQUE INDEX tag_frequency ON TCVR_EnergyPolicyTag (energy_tag_name, userid, "
              "frequency, clusterID)"));
  CvEnergyTag tag(string("twice"), 1000);
  // The third entry repeats the frequency of the first, which the index refuses.
  fill(tag, {2400000, 2000000, 2400000});
  CaptureLog log(D_ALWAYS);
  EXPECT_EQ(energy_.writeDBEnergyTag(tag), -1);
  EXPECT_NE(log.text().find("Failed to insert energy policy tag records into DB with tag name=twice, "
                            "frequency=2400000, jobid=host.3.0, userid=1000, username=ann, SQL STATUS: "),
            std::string::npos)
      << log.text();
  // Counted over conn_, so a partly committed tag would show up here even if the read below missed
  // it.
  EXPECT_EQ(rowsNamed("twice"), 0);
  EXPECT_FALSE(energy_.readDBEnergyTag(string("twice"), 1000, nullptr));
}

// A second write of a tag replaces its rows (and only its own); a second
// write that fails leaves the first one as it was.
TEST_P(KmEnergyTagStoreTest, ASecondWriteOfATagReplacesItsRows) {
  CvEnergyTag first(string("again"), 1000);
  fill(first, {2400000, 2000000, 1600000});
  ASSERT_EQ(energy_.writeDBEnergyTag(first), 3);
  // The same name under uid 1001 is a different tag. It must survive both the replacement and the
  // failed write under uid 1000.
  CvEnergyTag someone_elses(string("again"), 1001);
  fill(someone_elses, {2400000});
  ASSERT_EQ(energy_.writeDBEnergyTag(someone_elses), 1);
  CvEnergyTag second(string("again"), 1000);
  second.job_step_id = "host.4.0";
  second.user_name = "ann";
  second.add_entry(2400000, 300, 0, 90, 0);
  second.add_entry(2000000, 250, 0.1, 120, 0);
  ASSERT_EQ(energy_.writeDBEnergyTag(second), 2);
  // Two rows of the second write and one of uid 1001 make 3. If the old rows had stayed, there
  // would be 6.
  EXPECT_EQ(rowsNamed("again"), 3);
  Ref<CvEnergyTag> got = energy_.readDBEnergyTag(string("again"), 1000, nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->frequency_array, (std::vector<int>{2400000, 2000000}));
  EXPECT_DOUBLE_EQ(got->predict_power_array[0], 300);
  EXPECT_STREQ(got->job_step_id.c_str(), "host.4.0");
  ASSERT_TRUE(energy_.readDBEnergyTag(string("again"), 1001, nullptr));

  // The index can be created now because no name, uid, frequency and cluster repeat among the
  // three rows. From here on a repeated frequency makes a write fail.
  ASSERT_NO_FATAL_FAILURE(
      execute("CREATE UNIQUE INDEX tag_frequency ON TCVR_EnergyPolicyTag (energy_tag_name, userid, "
              "frequency, clusterID)"));
  CvEnergyTag failing(string("again"), 1000);
  // The first of the two equal frequencies fits and the second is refused, so the failure comes
  // after the old rows were deleted inside the same transaction.
  fill(failing, {1600000, 1600000});
  EXPECT_EQ(energy_.writeDBEnergyTag(failing), -1);
  // The index may give the rows another order.
  got = energy_.readDBEnergyTag(string("again"), 1000, "energy_saving_pct");
  ASSERT_TRUE(got);
  // Sorted by saving, 2400000 (0) comes before 2000000 (0.1), which is again the order of the
  // second write.
  EXPECT_EQ(got->frequency_array, (std::vector<int>{2400000, 2000000})) << "the delete is rolled back too";
  EXPECT_DOUBLE_EQ(got->predict_power_array[0], 300);
}

// A name longer than the column would be cut and stored as another tag,
// one that the full name never finds: it is refused, and nothing is stored.
TEST_P(KmEnergyTagStoreTest, ATagNameLongerThanTheColumnIsRefused) {
  // Exactly as long as the column is wide: the longest name that must still be stored. One
  // character more is the shortest that must be refused.
  std::string longest(TCVR_EnergyPolicyTag::TAG_NAME_WIDTH, 'n');
  struct Case {
    std::string name;
    int written;
  } cases[] = {{longest, 1}, {longest + "x", -1}, {std::string(300, 'n'), -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    CvEnergyTag tag(string(c.name.c_str()), 1000);
    fill(tag, {2400000});
    // Captured anew for each case, so that the refusal of one name is not taken for that of the
    // next.
    CaptureLog log(D_ALWAYS);
    EXPECT_EQ(energy_.writeDBEnergyTag(tag), c.written);
    bool refused =
        log.text().find("is longer than 256 characters; the tag is not stored.") != std::string::npos;
    // The message must appear exactly when the write returns -1, so a refusal is never silent and
    // a stored name is not reported.
    EXPECT_EQ(refused, c.written < 0) << log.text();
  }
  TxObject tx(&conn_);
  // Counts by uid instead of by name, because a cut name would be stored under a name the test
  // does not ask for.
  DBCondition all;
  all.where("userid", DBCondition::EQ, 1000);
  EXPECT_EQ(tx.count("TCVR_EnergyPolicyTag", &all), 1) << "only the name that fits";
  EXPECT_TRUE(energy_.readDBEnergyTag(string(longest.c_str()), 1000, nullptr));
}

// The second name would make a condition true for every row if it were pasted unescaped into a
// statement, and the third is the first with its quote doubled, so escaping too little or too
// often would mix them up.
TEST_P(KmEnergyTagStoreTest, AQuotedTagNameMatchesOnlyItself) {
  const char* names[] = {"it's", "x' OR '1'='1", "it''s"};
  for (const char* name : names) {
    CvEnergyTag tag{string(name), 1000};
    fill(tag, {2400000});
    ASSERT_EQ(energy_.writeDBEnergyTag(tag), 1) << name;
  }
  // Reads start only after all three names are stored; a condition that matches too much then
  // returns more than one entry.
  for (const char* name : names) {
    Ref<CvEnergyTag> got = energy_.readDBEnergyTag(string(name), 1000, "perf_degrad_pct");
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(got->size(), 1) << name;
    EXPECT_EQ(energy_.updateDBLastUsedTime(string(name), 1000, 12345), 0) << name;
  }
  // Only this name is stamped again. The other two must keep 12345, which shows that the update's
  // condition is as exact as the read's.
  EXPECT_EQ(energy_.updateDBLastUsedTime(string("it's"), 1000, 999), 0);
  EXPECT_EQ(energy_.readDBEnergyTag(string("it's"), 1000, nullptr)->last_update_time, 999);
  EXPECT_EQ(energy_.readDBEnergyTag(string("it''s"), 1000, nullptr)->last_update_time, 12345);
  EXPECT_EQ(energy_.readDBEnergyTag(string("x' OR '1'='1"), 1000, nullptr)->last_update_time, 12345);
}

// A uid of 0 or below and an empty name are turned away before connecting. The log message about
// creating a database connection serves as the evidence, and the last read shows that the message
// does appear when a connection is made.
TEST_P(KmEnergyTagStoreTest, NoNameOrNoUidIsNullWithoutAConnection) {
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  EXPECT_FALSE(energy_.readDBEnergyTag(string("fast"), 0, nullptr));
  EXPECT_FALSE(energy_.readDBEnergyTag(string("fast"), -1, nullptr));
  EXPECT_FALSE(energy_.readDBEnergyTag(string(), 1000, nullptr));
  EXPECT_EQ(log.text().find("create a db("), std::string::npos) << log.text();
  // A uid does connect (and finds nothing).
  EXPECT_FALSE(energy_.readDBEnergyTag(string("fast"), 1000, nullptr));
  EXPECT_NE(log.text().find("create a db("), std::string::npos) << log.text();
}

TEST_P(KmEnergyTagStoreTest, WithoutAClusterNothingIsReadOrWritten) {
  KmEnergy none;
  none.setDatabase(string(GetParam()), -1);
  CvEnergyTag tag(string("fast"), 1000);
  fill(tag, {2400000});
  CaptureLog log(D_ALWAYS);
  EXPECT_EQ(none.writeDBEnergyTag(tag), -1);
  EXPECT_FALSE(none.readDBEnergyTag(string("fast"), 1000, nullptr));
  // Without a cluster the update reports 1, not the -1 that the write returns.
  EXPECT_EQ(none.updateDBLastUsedTime(string("fast"), 1000, 5), 1);
  EXPECT_NE(log.text().find("Invalid local clusterID = -1."), std::string::npos);
  EXPECT_EQ(rowsNamed("fast"), 0);
  // This one goes through energy_, whose cluster is valid: a tag without entries is an error by
  // itself.
  CvEnergyTag empty(string("empty"), 1000);
  EXPECT_EQ(energy_.writeDBEnergyTag(empty), -1);
}

// The sort column follows what the step asks for; an unknown user has no
// tags.
TEST_P(KmEnergyTagStoreTest, FindingATagResolvesItsUser) {
  int uid = KmEnergy::uidOf(string("nobody"));
  // The test needs an account of this name with a uid above 0, since reads with uid 0 or below
  // find nothing.
  ASSERT_GT(uid, 0);
  CvEnergyTag tag(string("fast"), uid);
  fill(tag, {2400000, 2000000});
  ASSERT_EQ(energy_.writeDBEnergyTag(tag), 2);
  KmJob* job = make_test_job("host.3", {"host.3.0"});
  KmStep* step = test_step(job, 0);
  step->getStepVars().max_perf_decrease_allowed = 10;
  Ref<CvEnergyTag> got;
  EXPECT_EQ(energy_.findEnergyTagFromDB(string("nobody"), string("fast"), got, step), 0);
  ASSERT_TRUE(got);
  // With a limit on the slowdown the entries come sorted by slowdown: 2000000 (1.0) before 2400000
  // (2.0). selectedFrequency() walks them in this order.
  EXPECT_EQ(got->frequency_array, (std::vector<int>{2000000, 2400000}));
  // A tag that does not exist is not an error: the result is 0 and the tag left from the call
  // before is cleared. An unknown user gives -1.
  EXPECT_EQ(energy_.findEnergyTagFromDB(string("nobody"), string("slow"), got, step), 0);
  EXPECT_FALSE(got);
  EXPECT_EQ(energy_.findEnergyTagFromDB(string("no-such-user-here"), string("fast"), got, step), -1);
  EXPECT_FALSE(got);

  // An arriving step of nobody's naming the tag runs at the frequency that
  // meets its limit, with the tag's estimates.
  auto coeff = std::make_shared<CvCoEfficients>();
  // Without coefficients the energy function counts as disabled and setArrivingStep() would ignore
  // the tag.
  coeff->add(2400000, {1, 1, 1, 1, 1, 1});
  energy_.setCoefficients(coeff);
  auto* cred = new Credential;
  cred->userName(string("nobody"));
  job->credential(cred);
  step->sharingType(Step::NOT_SHARED);
  step->getStepVars().energy_policy_tag = string("fast");
  // 100 percent allows a slowdown of up to 1.0. 2000000 is exactly at the limit and 2400000 (2.0)
  // is beyond it, so the entry before that one is picked, with its 190 W and 150 s.
  step->getStepVars().max_perf_decrease_allowed = 100;
  EXPECT_TRUE(energy_.setArrivingStep(job, step));
  EXPECT_EQ(step->_energy_flag, Step::FLAG_ENERGY_ON);
  EXPECT_EQ(step->_cpu_frequency, 2000000);
  EXPECT_DOUBLE_EQ(step->_estimated_power, 190.0);
  EXPECT_EQ(step->_estimated_time, 150);
  job->rel_ref("test");
}

// A tag an arriving step names is stamped as used, also when an outside
// program picks the frequency: else the stale-tag removal would take a tag
// in daily use.
TEST_P(KmEnergyTagStoreTest, ANamedTagIsStampedWhoeverPicksTheFrequency) {
  int uid = KmEnergy::uidOf(string("nobody"));
  ASSERT_GT(uid, 0);
  CvEnergyTag tag(string("fast"), uid);
  fill(tag, {2400000, 2000000});
  ASSERT_EQ(energy_.writeDBEnergyTag(tag), 2);
  auto coeff = std::make_shared<CvCoEfficients>();
  coeff->add(2400000, {1, 1, 1, 1, 1, 1});
  energy_.setCoefficients(coeff);
  // The frequency program is a keyword of the cluster, so the test needs a current cluster to set
  // it on.
  CvCluster* cluster = CvCluster::createNew();
  CvConfig::set_this_cluster(cluster);
  KmJob* job = make_test_job("host.3", {"host.3.0"});
  auto* cred = new Credential;
  cred->userName(string("nobody"));
  job->credential(cred);
  KmStep* step = test_step(job, 0);
  struct Case {
    const char* what;
    const char* program;
    int frequency;
  } cases[] = {
      {"the tag's frequency", "", 2000000},
      {"an outside program's", "/bin/true", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cluster->set_string(CV_VarCvClusterEnergyFrequencyProgram, string(c.program));
    // Puts the stamp back to a time long past before each case; otherwise the stamp of the first
    // case could pass for that of the second.
    ASSERT_EQ(energy_.updateDBLastUsedTime(string("fast"), uid, 1000), 0);
    // Both cases use the same step, so the frequency and flags of the first are cleared before the
    // second.
    KmEnergy::clearDaemonFields(step);
    step->sharingType(Step::NOT_SHARED);
    step->getStepVars().energy_policy_tag = string("fast");
    step->getStepVars().max_perf_decrease_allowed = 100;
    const time_t before = time(nullptr);
    CaptureLog log(D_ALWAYS);
    EXPECT_TRUE(energy_.setArrivingStep(job, step));
    // -1 marks a frequency that the outside program chooses; 2000000 comes from the tag.
    EXPECT_EQ(step->_cpu_frequency, c.frequency);
    Ref<CvEnergyTag> got = energy_.readDBEnergyTag(string("fast"), uid, nullptr);
    ASSERT_TRUE(got);
    EXPECT_GE(got->last_update_time, before) << "the last use moves to now";
    EXPECT_NE(log.text().find("Last used time for tag fast was updated to"), std::string::npos) << log.text();
  }
  job->rel_ref("test");
  CvConfig::set_this_cluster(nullptr);
}

// On a host without a nominal frequency a stored tag that asks for
// nothing, or whose limit on the slowdown means the nominal frequency, is
// not refused: the step runs at the frequency its nodes have (0).
TEST_P(KmEnergyTagStoreTest, AStoredTagIsNotRefusedWithoutANominalFrequency) {
  TempDir node;
  write_energy_node_files(node, {2400000, 2000000});
  // Without this file the nominal frequency cannot be read, while the list of available
  // frequencies stays in place.
  ASSERT_EQ(unlink((node.path() + "/sys/devices/system/cpu/cpu0/cpufreq/base_frequency").c_str()), 0);
  CvEnergyUtil::setRoot(string(node.path().c_str()));
  int uid = KmEnergy::uidOf(string("nobody"));
  ASSERT_GT(uid, 0);
  CvEnergyTag tag(string("fast"), uid);
  fill(tag, {2400000, 2000000});
  ASSERT_EQ(energy_.writeDBEnergyTag(tag), 2);
  auto coeff = std::make_shared<CvCoEfficients>();
  coeff->add(2000000, {1, 1, 1, 1, 1, 1});
  energy_.setCoefficients(coeff);
  KmJob* job = make_test_job("host.3", {"host.3.0"});
  auto* cred = new Credential;
  cred->userName(string("nobody"));
  job->credential(cred);
  KmStep* step = test_step(job, 0);
  // A limit of 0 asks for nothing. A limit of 10 allows a slowdown of 0.1, which both entries (1.0
  // and 2.0) exceed, so the choice would fall on the nominal frequency that is unknown here.
  struct Case {
    const char* what;
    int max_decrease;
  } cases[] = {{"no requirement", 0}, {"every entry is too slow", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KmEnergy::clearDaemonFields(step);
    step->sharingType(Step::NOT_SHARED);
    step->getStepVars().energy_policy_tag = string("fast");
    step->getStepVars().max_perf_decrease_allowed = c.max_decrease;
    CaptureLog log(D_ALWAYS);
    EXPECT_TRUE(energy_.setArrivingStep(job, step));
    // The flag for a first run is not set, because the tag was found.
    EXPECT_EQ(step->_energy_flag, Step::FLAG_ENERGY_ON);
    EXPECT_EQ(step->_cpu_frequency, 0);
    EXPECT_NE(log.text().find("The nominal CPU frequency of this host is unknown; step host.3.0 runs at the "
                              "frequency its nodes have."),
              std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("Cannot find the energy policy tag"), std::string::npos) << log.text();
  }
  // The root is shared by the whole process and must not point to this test's directory once that
  // is removed.
  CvEnergyUtil::setRoot(string());
  job->rel_ref("test");
}

// The data source name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Backends, KmEnergyTagStoreTest,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
