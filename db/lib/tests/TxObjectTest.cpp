/*
 * Runs the transaction layer against real databases: a TxObject moves rows between typed table
 * objects and an ODBC connection, and a DBCondition says which rows and in what order. A table
 * object's _columns mask decides which columns a query reads or an update writes, one bit per
 * column. Tests create the tables first, insert rows through one TxObject, and check them through
 * later ones on the same connection. Return codes carry the result: 0 is success, 100 from fetch
 * is the normal end of the rows, and -1 from fetch or count is a failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OdbcTestEnv.h"
#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/DBLibrary.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TCVR_EnergyPolicyTag.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TxObject.h"
#include "util/testing/CaptureLog.h"

namespace {

// Tests use kCluster + 1 as a different cluster, to prove that a condition on clusterID really
// filters.
constexpr int kCluster = 3;

// Rows are written as brace lists, so the field order matters: perf comes before saving, and
// swapping the two doubles would still compile. The text pointers are borrowed and must stay valid
// until fill() has run.
struct TagRow {
  const char* name;
  int uid;
  int freq;
  const char* step;
  time_t used;
  double perf;
  double saving;
};

// Each test gets an empty database on its backend and one connection to it.
class TxObjectTest : public ::testing::TestWithParam<const char*> {
 protected:
  // A skip or a fatal failure here keeps the test body from running, so the bodies can take a
  // working connection for granted. The driver library has to be loaded before connect().
  void SetUp() override {
    std::string why;
    if (!OdbcTestEnv::get().available(GetParam(), &why)) GTEST_SKIP() << why;
    // Installed but not working is a fault of the set-up, never a skip.
    ASSERT_TRUE(OdbcTestEnv::get().reset(GetParam(), &why)) << why;
    ASSERT_TRUE(DBLibrary::init("libodbc.so"));
    // 0 and 1 are ODBC's success and success-with-information codes; a connection that comes with
    // a driver message is still good.
    int rc = conn_.connect(GetParam(), "", "");
    ASSERT_TRUE(rc == 0 || rc == 1) << conn_.lastError();
  }

  // An ASSERT in a helper returns from the helper only, so after a failure here the test body
  // still goes on and reports follow-up failures.
  void createTables() {
    TxObject tx(&conn_);
    TCV_Cluster c;
    TCVR_EnergyPolicyTag t;
    TCVR_EnergyCoEfficients e;
    ASSERT_EQ(tx.createTable(c), 0);
    ASSERT_EQ(tx.createTable(t), 0);
    ASSERT_EQ(tx.createTable(e), 0);
  }

  // Sets every column the tests read back, with fixed values for those that TagRow does not carry.
  // A test that wants another user name must set it after this call, or "alice" overwrites it.
  static void fill(TCVR_EnergyPolicyTag& t, const TagRow& r) {
    t.set_energy_tag_name(r.name);
    t.set_userid(r.uid);
    t.set_frequency(r.freq);
    t.set_clusterID(kCluster);
    t.set_job_step_id(r.step);
    t.set_user_name("alice");
    t.set_last_used_time(r.used);
    t.set_estimated_energy(100.5);
    t.set_energy_saving_pct(r.saving);
    t.set_estimated_exec_time(60);
    t.set_perf_degrad_pct(r.perf);
  }

  void insertTags(const std::vector<TagRow>& rows) {
    TxObject tx(&conn_);
    // With autocommit off the rows are stored together by the commit below; returning early on a
    // failed insert leaves them uncommitted.
    ASSERT_EQ(tx.setAutoCommit(false), 0);
    for (const TagRow& r : rows) {
      TCVR_EnergyPolicyTag t;
      fill(t, r);
      ASSERT_EQ(tx.insert(t, false), 0) << r.name;
    }
    ASSERT_EQ(tx.commit(), 0);
  }

  // The frequencies of the rows the condition selects, in the order read.
  std::vector<int> frequencies(const DBCondition& cond) {
    std::vector<int> out;
    TxObject tx(&conn_);
    TCVR_EnergyPolicyTag t;
    // The enumerators are bit positions, not masks, hence the shift. Only the frequency is read,
    // so the tests also show that a condition may filter or sort on columns that are not selected.
    t._columns = 1ULL << TCVR_EnergyPolicyTag::FREQUENCY;
    // No test row has frequency -1, so a failed query can never equal an expected list, not even
    // the empty one.
    if (tx.query(t, &cond, true) != 0) return {-1};
    int rc;
    while ((rc = tx.fetch(t)) == 0) out.push_back(t.frequency());
    // Tells the real end of the rows from a fetch error, which would otherwise pass as a shorter
    // list.
    EXPECT_EQ(rc, 100);
    tx.close(t);
    return out;
  }

  // A failure gives -1, so it cannot be mistaken for an empty table.
  int countTags(const DBCondition* cond) {
    TxObject tx(&conn_);
    return tx.count("TCVR_EnergyPolicyTag", cond);
  }

  // Every TxObject in a test points to this connection. The fixture outlives the test body, so the
  // connection is still there when they are destroyed.
  DBConnection conn_;
};

TEST_P(TxObjectTest, ClusterTableQueryFailsUntilTablesAreCreatedTwice) {
  {
    TxObject tx(&conn_);
    ASSERT_EQ(tx.setAutoCommit(false), 0);
    TCV_Cluster c;
    c._columns = 1;
    EXPECT_NE(tx.query(c, nullptr, false), 0);
    // PostgreSQL refuses further statements in a transaction after one has failed, so the failed
    // query must be rolled back before the tables can be created on this connection.
    EXPECT_EQ(tx.rollback(), 0);
  }
  createTables();
  createTables();  // the tables are there: nothing changes, nothing fails
  TxObject tx(&conn_);
  ASSERT_EQ(tx.setAutoCommit(false), 0);
  TCV_Cluster c;
  c._columns = 1;
  EXPECT_EQ(tx.query(c, nullptr, false), 0);
  for (const char* table : {"TCV_Cluster", "TCVR_EnergyPolicyTag", "TCVR_EnergyCoEfficients"}) {
    EXPECT_EQ(tx.count(table, nullptr), 0) << table;
  }
}

TEST_P(TxObjectTest, CoefficientRowReadsBackWithoutTheClusterColumn) {
  createTables();
  {
    // Autocommit is left on here, so each insert is stored by itself even though its second
    // argument is false.
    TxObject tx(&conn_);
    TCVR_EnergyCoEfficients e;
    e._columns = 0xff;
    e.set_frequency(2400000);
    e.set_clusterID(kCluster);
    for (int i = 0; i < 6; ++i) e.set_coeff(i, 0.5 + i * 1.25);
    ASSERT_EQ(tx.insert(e, false), 0);
    // The second row differs in its cluster only. The single row read below therefore proves that
    // the condition was applied.
    e.set_clusterID(kCluster + 1);
    ASSERT_EQ(tx.insert(e, false), 0);
  }
  TxObject tx(&conn_);
  ASSERT_EQ(tx.setAutoCommit(false), 0);
  TCVR_EnergyCoEfficients e;
  // 0xfd is 0xff without bit 1, the cluster column. The condition still filters on that column,
  // and the -7 set beforehand shows that fetch leaves an unselected member alone.
  e._columns = 0xfd;
  e.set_clusterID(-7);
  DBCondition cond;
  cond.where("clusterID", DBCondition::EQ, kCluster);
  ASSERT_EQ(tx.query(e, &cond, true), 0);
  ASSERT_EQ(tx.fetch(e), 0);
  EXPECT_EQ(e.frequency(), 2400000);
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(e.coeff(i), 0.5 + i * 1.25) << i;
  EXPECT_EQ(e.clusterID(), -7);  // not selected, so not read
  EXPECT_EQ(tx.fetch(e), 100);
  EXPECT_EQ(tx.close(e), 0);
  // The end-of-rows fetch and the close leave the count from the one successful fetch in place.
  EXPECT_EQ(e._copyCount, 1u);
  EXPECT_EQ(tx.commit(), 0);
}

TEST_P(TxObjectTest, PolicyTagRowReadsOnlySelectedColumnsAndTextsAreCutToWidth) {
  createTables();
  // The column is 256 bytes wide, so 300 characters come back as 256. In the user name below, the
  // two-byte character would fill bytes 256 and 257; only its first half fits, so 255 bytes
  // remain.
  std::string long_name(300, 'n');
  // A two-byte character straddling the width is dropped whole.
  std::string long_user = std::string(255, 'u') + "\xc3\xa9" + "tail";
  {
    TxObject tx(&conn_);
    TCVR_EnergyPolicyTag t;
    fill(t, {long_name.c_str(), 1001, 2000000, "host.7.0", 1700000000, 0.05, 0.12});
    t.set_user_name(long_user.c_str());
    ASSERT_EQ(tx.insert(t, false), 0);
  }
  TxObject tx(&conn_);
  TCVR_EnergyPolicyTag t;
  // 0x7f4 has bits 2 and 4 to 10 set. Bits 0, 1 and 3 (tag name, user and cluster) are left out,
  // so the name keeps its preset text and the user id stays 0.
  t._columns = 0x7f4;  // frequency and job step id .. degradation
  t.set_energy_tag_name("untouched");
  DBCondition cond;
  cond.where("clusterID", DBCondition::EQ, kCluster).where("userid", DBCondition::EQ, 1001);
  ASSERT_EQ(tx.query(t, &cond, true), 0);
  ASSERT_EQ(tx.fetch(t), 0);
  EXPECT_STREQ(t.energy_tag_name(), "untouched");
  EXPECT_EQ(t.userid(), 0);
  EXPECT_EQ(t.frequency(), 2000000);
  EXPECT_STREQ(t.job_step_id(), "host.7.0");
  EXPECT_EQ(std::string(t.user_name()), std::string(255, 'u'));
  EXPECT_EQ(t.last_used_time(), 1700000000);
  EXPECT_DOUBLE_EQ(t.estimated_energy(), 100.5);
  EXPECT_DOUBLE_EQ(t.energy_saving_pct(), 0.12);
  EXPECT_EQ(t.estimated_exec_time(), 60);
  EXPECT_DOUBLE_EQ(t.perf_degrad_pct(), 0.05);
  EXPECT_EQ(tx.fetch(t), 100);
  tx.close(t);

  // A new object with its mask untouched selects the columns skipped above, which shows that they
  // were stored and only not read.
  TCVR_EnergyPolicyTag all;
  ASSERT_EQ(tx.query(all, &cond, true), 0);
  ASSERT_EQ(tx.fetch(all), 0);
  EXPECT_EQ(std::string(all.energy_tag_name()), std::string(256, 'n'));
  EXPECT_EQ(all.userid(), 1001);
  EXPECT_EQ(all.clusterID(), kCluster);
}

TEST_P(TxObjectTest, ConditionsSelectAndOrderTheMatchingRows) {
  createTables();
  // The rows are near misses of each other. "host.120.0" must not match the prefix "host.12.", nor
  // "HOST.12.0" on a backend whose LIKE ignores case. As patterns, "host.1%" and "host.1_.0" would
  // also match "host.12.0". Degradation does not follow insertion order: 0.10, 0.20, 0.30 gives
  // 2000, 3000, 1000.
  insertTags({{"fast", 1001, 1000, "host.12.0", 100, 0.30, 0.01},
              {"fast", 1001, 2000, "host.12.1", 200, 0.10, 0.02},
              {"fast", 1001, 3000, "host.120.0", 300, 0.20, 0.03},
              {"fast", 1002, 4000, "HOST.12.0", 400, 0.40, 0.04},
              {"slow", 1001, 5000, "host.1%.0", 500, 0.50, 0.05},
              {"slow", 1001, 6000, "host.1_.0", 600, 0.60, 0.06}});
  struct Case {
    const char* what;
    DBCondition cond;
    std::vector<int> want;
  } cases[] = {
      {"tag and user, by degradation",
       DBCondition()
           .where("clusterID", DBCondition::EQ, kCluster)
           .where("energy_tag_name", DBCondition::EQ, "fast")
           .where("userid", DBCondition::EQ, 1001)
           .orderBy("perf_degrad_pct"),
       {2000, 3000, 1000}},
      {"by saving, column named in another case",
       DBCondition().where("USERID", DBCondition::EQ, 1001).orderBy("Energy_Saving_Pct"),
       {1000, 2000, 3000, 5000, 6000}},
      {"highest frequency first",
       DBCondition().where("userid", DBCondition::EQ, 1001).orderBy("frequency", true),
       {6000, 5000, 3000, 2000, 1000}},
      {"job prefix is exact, case and all",
       DBCondition().where("job_step_id", DBCondition::PREFIX, "host.12.").orderBy("frequency"),
       {1000, 2000}},
      {"wildcard characters in a prefix are plain text",
       DBCondition().where("job_step_id", DBCondition::PREFIX, "host.1%").orderBy("frequency"),
       {5000}},
      {"wildcard characters in a value are plain text",
       DBCondition().where("job_step_id", DBCondition::EQ, "host.1_.0"),
       {6000}},
      {"older than a deadline",
       DBCondition().where("last_used_time", DBCondition::LT, static_cast<time_t>(300)).orderBy("frequency"),
       {1000, 2000}},
      {"other cluster", DBCondition().where("clusterID", DBCondition::EQ, kCluster + 1), {}},
      {"no condition terms, order only",
       DBCondition().orderBy("frequency", true),
       {6000, 5000, 4000, 3000, 2000, 1000}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frequencies(c.cond), c.want) << c.what << ":" << c.cond.toString().c_str();
}

TEST_P(TxObjectTest, UpdateWritesOnlySelectedColumnsOfMatchingRows) {
  createTables();
  insertTags({{"t", 1001, 1000, "h.1.0", 100, 0.1, 0.1},
              {"t", 1001, 2000, "h.1.0", 100, 0.1, 0.1},
              {"t", 1002, 3000, "h.1.0", 100, 0.1, 0.1}});
  TxObject tx(&conn_);
  ASSERT_EQ(tx.setAutoCommit(false), 0);
  TCVR_EnergyPolicyTag t;
  t._columns = 1ULL << TCVR_EnergyPolicyTag::LAST_USED_TIME;
  t.set_last_used_time(999);
  // If the mask were ignored, both matching rows would get frequency -1 and the lists below would
  // differ from {1000, 2000}.
  t.set_frequency(-1);  // not selected: must not be written
  DBCondition cond;
  cond.where("clusterID", DBCondition::EQ, kCluster)
      .where("energy_tag_name", DBCondition::EQ, "t")
      .where("userid", DBCondition::EQ, 1001);
  ASSERT_EQ(tx.update(t, &cond), 0);
  DBCondition none;
  none.where("userid", DBCondition::EQ, 4242);
  EXPECT_EQ(tx.update(t, &none), 0);  // no row matches: not an error
  ASSERT_EQ(tx.commit(), 0);

  DBCondition updated;
  updated.where("last_used_time", DBCondition::EQ, 999L).orderBy("frequency");
  EXPECT_EQ(frequencies(updated), (std::vector<int>{1000, 2000}));
  // The row of user 1002 must keep its old time, so exactly one row is left at 100.
  DBCondition old;
  old.where("last_used_time", DBCondition::EQ, 100L);
  EXPECT_EQ(frequencies(old), std::vector<int>{3000});
}

TEST_P(TxObjectTest, CountAndDeleteWorkOnExactlyTheMatchingRows) {
  createTables();
  insertTags({{"a", 1001, 1000, "h.1.0", 100, 0.1, 0.1},
              {"a", 1001, 2000, "h.1.0", 100, 0.1, 0.1},
              {"b", 1001, 3000, "h.1.0", 100, 0.1, 0.1}});
  DBCondition a;
  a.where("clusterID", DBCondition::EQ, kCluster).where("energy_tag_name", DBCondition::EQ, "a");
  EXPECT_EQ(countTags(&a), 2);
  EXPECT_EQ(countTags(nullptr), 3);

  TxObject tx(&conn_);
  ASSERT_EQ(tx.setAutoCommit(false), 0);
  TCVR_EnergyPolicyTag t;
  // A null condition is refused, while an empty DBCondition, used further down, deletes every row:
  // clearing a table has to be asked for explicitly. count() differs, as null there means all
  // rows.
  EXPECT_NE(tx.del(t, nullptr), 0);  // never the whole table by accident
  ASSERT_EQ(tx.del(t, &a), 0);
  EXPECT_EQ(tx.count("TCVR_EnergyPolicyTag", &a), 0);
  EXPECT_EQ(tx.count("TCVR_EnergyPolicyTag", nullptr), 1);
  EXPECT_EQ(tx.del(t, &a), 0);  // nothing left to match: not an error
  DBCondition every;
  ASSERT_EQ(tx.del(t, &every), 0);
  EXPECT_EQ(tx.count("TCVR_EnergyPolicyTag", nullptr), 0);
  ASSERT_EQ(tx.commit(), 0);
}

TEST_P(TxObjectTest, RolledBackAndAbandonedWorkIsNotStored) {
  createTables();
  {
    TxObject tx(&conn_);
    ASSERT_EQ(tx.setAutoCommit(false), 0);
    TCVR_EnergyPolicyTag t;
    fill(t, {"kept", 1001, 1000, "h.1.0", 1, 0, 0});
    ASSERT_EQ(tx.insert(t, false), 0);
    ASSERT_EQ(tx.commit(), 0);
    fill(t, {"rolled", 1001, 1000, "h.1.0", 1, 0, 0});
    ASSERT_EQ(tx.insert(t, false), 0);
    EXPECT_EQ(tx.count("TCVR_EnergyPolicyTag", nullptr), 2);  // visible inside the transaction
    ASSERT_EQ(tx.rollback(), 0);
    fill(t, {"now", 1001, 1000, "h.1.0", 1, 0, 0});
    // Passing true commits even with autocommit off. The insert after it belongs to a new
    // transaction, which ends uncommitted with the scope.
    ASSERT_EQ(tx.insert(t, true), 0);  // committed at once
    fill(t, {"abandoned", 1001, 1000, "h.1.0", 1, 0, 0});
    ASSERT_EQ(tx.insert(t, false), 0);
  }  // goes without commit
  // Destroying the TxObject must hand the connection back in autocommit mode, or later users of it
  // would work inside a transaction they never opened.
  EXPECT_TRUE(conn_.autoCommit());
  for (const char* name : {"rolled", "abandoned"}) {
    DBCondition c;
    c.where("energy_tag_name", DBCondition::EQ, name);
    EXPECT_EQ(countTags(&c), 0) << name;
  }
  // "kept" and "now" remain.
  EXPECT_EQ(countTags(nullptr), 2);
}

TEST_P(TxObjectTest, HostileTextStaysAValueAndTheTableSurvives) {
  createTables();
  // The texts contain quotes, comment marks, backslashes, statement ends and "?", ODBC's parameter
  // marker. Each is used both as a stored value and as a condition value, since the two take
  // different paths into a statement.
  const char* hostile[] = {
      "it's",
      "'); DROP TABLE TCVR_EnergyPolicyTag; --",
      "x' OR '1'='1",
      "\\'; DELETE FROM TCVR_EnergyPolicyTag; --",
      "\"quoted\" name",
      "semi;colon?mark",
  };
  {
    TxObject tx(&conn_);
    for (const char* h : hostile) {
      TCVR_EnergyPolicyTag t;
      fill(t, {h, 1001, 1000, h, 1, 0, 0});
      t.set_user_name(h);
      ASSERT_EQ(tx.insert(t, false), 0) << h;
    }
  }
  for (const char* h : hostile) {
    DBCondition c;
    c.where("clusterID", DBCondition::EQ, kCluster).where("energy_tag_name", DBCondition::EQ, h);
    EXPECT_EQ(countTags(&c), 1) << h;
    TxObject tx(&conn_);
    TCVR_EnergyPolicyTag t;
    ASSERT_EQ(tx.query(t, &c, true), 0) << h;
    ASSERT_EQ(tx.fetch(t), 0) << h;
    EXPECT_STREQ(t.energy_tag_name(), h);
    EXPECT_STREQ(t.user_name(), h);
    EXPECT_STREQ(t.job_step_id(), h);
    EXPECT_EQ(tx.fetch(t), 100) << h;
    tx.close(t);
    // The update goes through the same condition and must touch one row per text. If one matched
    // nothing, the total of rows stamped 77 would fall short of the six texts.
    TCVR_EnergyPolicyTag stamp;
    stamp._columns = 1ULL << TCVR_EnergyPolicyTag::LAST_USED_TIME;
    stamp.set_last_used_time(77);
    EXPECT_EQ(tx.update(stamp, &c), 0) << h;
  }
  DBCondition stamped;
  stamped.where("last_used_time", DBCondition::EQ, 77L);
  EXPECT_EQ(countTags(&stamped), static_cast<int>(std::size(hostile)));
  DBCondition first;
  first.where("energy_tag_name", DBCondition::EQ, hostile[1]);
  TxObject tx(&conn_);
  TCVR_EnergyPolicyTag t;
  // Deleting by the text that holds a DROP TABLE must remove its own row only, leaving five of
  // six.
  ASSERT_EQ(tx.del(t, &first), 0);
  EXPECT_EQ(tx.count("TCVR_EnergyPolicyTag", nullptr), static_cast<int>(std::size(hostile)) - 1);
}

TEST_P(TxObjectTest, RefusesUnknownNamesEmptyMasksAndStrayFetches) {
  createTables();
  // Must exist before the refused calls, because the "has no column" message they log is looked
  // for at the end.
  CaptureLog log(0);
  TxObject tx(&conn_);
  TCVR_EnergyPolicyTag t;
  struct Case {
    const char* what;
    DBCondition cond;
  } bad[] = {
      {"injected column", DBCondition().where("userid=1 or 1=1 --", DBCondition::EQ, 1)},
      {"column of another table", DBCondition().where("coeff_a", DBCondition::EQ, 1.0)},
      {"unknown order column", DBCondition().orderBy("frequency; DROP TABLE TCV_Cluster")},
      {"prefix of a number", DBCondition().where("userid", DBCondition::PREFIX, 1)},
  };
  for (const Case& c : bad) {
    EXPECT_NE(tx.query(t, &c.cond, true), 0) << c.what;
    // After a refused query there is no result to read, so fetch reports -1 and not 100, which
    // would look like an empty table.
    EXPECT_EQ(tx.fetch(t), -1) << c.what;
  }
  EXPECT_NE(tx.update(t, &bad[0].cond), 0);
  EXPECT_NE(tx.del(t, &bad[0].cond), 0);
  EXPECT_EQ(tx.count("TCVR_EnergyPolicyTag; DROP TABLE TCV_Cluster", nullptr), -1);
  EXPECT_EQ(tx.count("no_such_table", nullptr), -1);
  EXPECT_EQ(tx.count("TCVR_EnergyPolicyTag", &bad[1].cond), -1);

  t._columns = 0;
  EXPECT_NE(tx.query(t, nullptr, true), 0);
  EXPECT_NE(tx.insert(t, false), 0);
  EXPECT_NE(tx.update(t, nullptr), 0);
  t._columns = 1ULL << 40;  // no column of this table
  EXPECT_NE(tx.query(t, nullptr, true), 0);

  // Bits without a column are ignored as long as some real column is selected; bit 40 alone, just
  // above, selected nothing and was refused.
  t._columns = ~0ULL;
  TCVR_EnergyPolicyTag other;
  ASSERT_EQ(tx.query(t, nullptr, true), 0);
  EXPECT_EQ(tx.fetch(other), -1);  // results are bound to t, not to other
  // The refused fetch into the other object leaves t's result usable; the table is empty, so its
  // first fetch already reports the end.
  EXPECT_EQ(tx.fetch(t), 100);
  EXPECT_NE(log.text().find("has no column"), std::string::npos) << log.text();
  EXPECT_EQ(tx.count("TCV_Cluster", nullptr), 0);  // every table is still there
}

TEST_P(TxObjectTest, WithoutAConnectionEveryOperationFails) {
  DBConnection never;
  TxObject tx(&never);
  // A TxObject on a connection that was never opened reports no connection, and every call below
  // must return an error instead of using a missing handle.
  EXPECT_EQ(tx.getConnection(), nullptr);
  TCVR_EnergyCoEfficients e;
  DBCondition c;
  EXPECT_NE(tx.setAutoCommit(false), 0);
  EXPECT_NE(tx.query(e, &c, true), 0);
  EXPECT_EQ(tx.fetch(e), -1);
  EXPECT_NE(tx.insert(e, false), 0);
  EXPECT_NE(tx.update(e, &c), 0);
  EXPECT_NE(tx.del(e, &c), 0);
  EXPECT_EQ(tx.count("TCVR_EnergyCoEfficients", nullptr), -1);
  EXPECT_NE(tx.commit(), 0);
  EXPECT_NE(tx.rollback(), 0);
  EXPECT_NE(tx.createTable(e), 0);
}

// Every test runs once per backend. The data source name doubles as the test name suffix, so it
// may contain only letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Backends, TxObjectTest,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
