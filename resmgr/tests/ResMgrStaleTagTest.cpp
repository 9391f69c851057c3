// The stale-tag removal on each data source of the test set-up (SQLite,
// PostgreSQL): the scan reads the tags, judges their age from what it read,
// and the removal judges it again, so that a tag the scheduling daemon
// stamped in between stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ResMgrEnergy.h"
#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/TCVR_EnergyPolicyTag.h"
#include "base_class/TxObject.h"
#include "job/CvEnergyTag.h"
#include "tests/OdbcTestEnv.h"
#include "tests/StaleTagScanner.h"
#include "thread/Thread.h"
#include "util/testing/TempDir.h"

namespace {

// Runs the stale-tag steps against a real database, once for each data source, and skips a source
// that is not available. The setup resets the source, creates the tag table and writes a
// configuration that names this source as the database. The scanner finds that configuration
// through CORVA_CONFIG, so it can be made only after the setup. The test then reads the tags,
// stamps one of them as a running system would, and removes by deadline, counting the remaining
// rows over its own connection.
constexpr int kCluster = 7;
constexpr int kUid = 4242;
constexpr long kDay = 86400;

class ResMgrStaleTagTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string why;
    if (!OdbcTestEnv::get().available(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(OdbcTestEnv::get().reset(GetParam(), &why)) << why;
    int rc = conn_.connect(GetParam(), "", "");
    ASSERT_TRUE(rc == 0 || rc == 1) << conn_.lastError();
    TxObject tx(&conn_);
    TCVR_EnergyPolicyTag t;
    ASSERT_EQ(tx.createTable(t), 0);
    Thread::initialize();
    std::ofstream(dir_.path() + "/cluster.cfg") << "CORVA_ADMIN = root\n[machine default]\n";
    std::ofstream(dir_.path() + "/Corva.cfg") << "CorvaConfig = " << dir_.path() << "/cluster.cfg\n"
                                              << "CorvaDB = " << GetParam() << "\n";
    const char* saved = getenv("CORVA_CONFIG");
    // An empty string records that the variable was not set, and the teardown then removes it
    // instead of setting it to nothing.
    saved_ = saved ? saved : "";
    setenv("CORVA_CONFIG", (dir_.path() + "/Corva.cfg").c_str(), 1);
  }
  void TearDown() override {
    if (saved_.empty())
      unsetenv("CORVA_CONFIG");
    else
      setenv("CORVA_CONFIG", saved_.c_str(), 1);
  }

  // A tag of kUid with a row per frequency, last used at used.
  void addTag(const char* name, const std::vector<int>& freqs, time_t used) {
    TxObject tx(&conn_);
    TCVR_EnergyPolicyTag t;
    // Sets one bit for each column, so the insert writes complete rows: three columns would give
    // 7.
    t._columns = (1ULL << TCVR_EnergyPolicyTag::COLUMN_COUNT) - 1;
    for (int f : freqs) {
      t.set_energy_tag_name(name);
      t.set_userid(kUid);
      t.set_frequency(f);
      t.set_clusterID(kCluster);
      t.set_job_step_id("node1.3.0");
      t.set_user_name("someone");
      t.set_last_used_time(used);
      t.set_estimated_energy(50);
      t.set_energy_saving_pct(0.1);
      t.set_estimated_exec_time(100);
      t.set_perf_degrad_pct(0.05);
      ASSERT_EQ(tx.insert(t, false), 0);
    }
  }
  // What the scheduling daemon does when a job names the tag.
  void stamp(const char* name, time_t when) {
    TxObject tx(&conn_);
    TCVR_EnergyPolicyTag row;
    // Only the bit of the last-used time is set, so the update leaves the other columns of the row
    // alone.
    row._columns = 1ULL << TCVR_EnergyPolicyTag::LAST_USED_TIME;
    row.set_last_used_time(when);
    DBCondition c;
    c.where("energy_tag_name", DBCondition::EQ, name);
    // The condition names the tag without a frequency, so all its rows get the new time.
    ASSERT_EQ(tx.update(row, &c), 0);
  }
  int rowsNamed(const char* name) {
    TxObject tx(&conn_);
    DBCondition c;
    c.where("energy_tag_name", DBCondition::EQ, name);
    return tx.count(TCVR_EnergyPolicyTag::table.name(), &c);
  }

  TempDir dir_{"stale_tag"};
  std::string saved_;
  DBConnection conn_;
};

TEST_P(ResMgrStaleTagTest, ATagUsedBetweenTheScanAndTheRemovalIsKept) {
  const time_t now = time(nullptr);
  const long stale = kDay;
  struct Case {
    const char* name;
    bool stamped;  // between the scan and the removal
    // The removal counts rows, not tags: a tag with two frequencies answers 2.
    int answer;
    int rows_left;
  } cases[] = {
      {"idle", false, 2, 0},
      {"used", true, 0, 2},
  };
  // Two days old against a limit of one day, so both tags are stale when they are read.
  for (const Case& c : cases) ASSERT_NO_FATAL_FAILURE(addTag(c.name, {2400000, 1200000}, now - 2 * kDay));
  StaleTagScanner scanner(dir_.path() + "/resource_mgr.log", kCluster);
  ASSERT_TRUE(scanner.ready());
  ResMgrEnergy* energy = scanner.energy();
  ResMgrEnergy::DbLogin login = ResMgrEnergy::DbLogin::login();
  ASSERT_TRUE(login.configured);

  std::vector<CvEnergyTag*> tags = energy->readAllETagsFromDB(login);
  // The four rows come back as two tags, one for each name.
  ASSERT_EQ(tags.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tag is looked up by name, so the test does not depend on the order of the read.
    const CvEnergyTag* read = nullptr;
    for (const CvEnergyTag* t : tags)
      if (t->energy_tag_name == c.name) read = t;
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(ResMgrEnergy::is_stale(now, read->last_update_time, stale)) << "stale as the scan read it";
    if (c.stamped) {
      ASSERT_NO_FATAL_FAILURE(stamp(c.name, now));
    }
    // The deadline is handed to the database, which compares it with the time stored now and not
    // with the one the scan read. The stamped tag is therefore no longer matched and answers 0.
    EXPECT_EQ(energy->removeETagsFromDB(login, string::format("%d", read->user_id), read->energy_tag_name,
                                        now - stale),
              c.answer);
    EXPECT_EQ(rowsNamed(c.name), c.rows_left);
  }
  ResMgrEnergy::clear_etags(tags);

  // A whole pass now finds the stamped tag fresh.
  EXPECT_EQ(scanner.scan(now), 0);
  EXPECT_EQ(rowsNamed("used"), 2);
  // Two days later the stamp itself is older than the one-day limit. The scan counts tags, so it
  // answers 1 although two rows go.
  EXPECT_EQ(scanner.scan(now + 2 * kDay), 1);
  EXPECT_EQ(rowsNamed("used"), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, ResMgrStaleTagTest,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
