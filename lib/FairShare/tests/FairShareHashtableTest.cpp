/*
 * Exercises FairShareHashtable in two ways: by comparing the log text an operation writes, and by
 * reading back the records a table then holds. The log tests open a CaptureLog for chosen
 * categories, run an operation and compare the text with lock_trace or with literal lines. The
 * content tests start from a fixture of two tables that share one name. The last two tests run
 * writers on several threads and check how accumulate sums charges.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FairShare/FairShareHashtable.h"
#include "util/testing/CaptureLog.h"

namespace {

// Splits on newlines without keeping them, so a text of three terminated records gives three
// entries and no empty fourth one.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Builds the three lines expected from one write-locked operation. The value is 1 in the request
// and 0 in the other two lines, so the release line has to report the lock as still held.
std::string lock_trace(const std::string& label, const std::string& table) {
  return "FAIRSHARE: " + label + ": Attempting to lock FairShareHashtable " + table +
         " for write, value = 1\n"
         "FAIRSHARE: " +
         label +
         ": Got FairShareHashtable write lock, value = 0\n"
         "FAIRSHARE: " +
         label + ": Releasing lock on FairShareHashtable " + table + " , value = 0\n";
}

// The creation message comes from the constructor, so the capture opens before the tables exist. A
// null name is replaced by "NewTable", both in getName and in the message.
TEST(FairShareHashtableTest, CreationIsLoggedUnderFairShareCategory) {
  CaptureLog log(D_FAIRSHARE);
  {
    FairShareHashtable named("globalScheddFairShareHashtable");
    EXPECT_STREQ(named.getName().c_str(), "globalScheddFairShareHashtable");
    FairShareHashtable unnamed(nullptr);
    EXPECT_STREQ(unnamed.getName().c_str(), "NewTable");
    EXPECT_EQ(unnamed.size(), 0);
    EXPECT_EQ(unnamed.getFairShareQueue(), nullptr);
    EXPECT_STREQ(unnamed.getLock().state(), "Unlocked");
  }
  EXPECT_EQ(log.text(),
            "FAIRSHARE: FairShareHashtable globalScheddFairShareHashtable has been created.\n"
            "FAIRSHARE: FairShareHashtable NewTable has been created.\n");
}

// A null label makes the operation trace its own full signature, while a given label appears
// unchanged. Callers' log lines depend on this exact text, spacing included.
TEST(FairShareHashtableTest, OperationsTraceTheWriteLockByteForByte) {
  struct Case {
    const char* label;
    const char* traced;
    std::function<void(FairShareHashtable&, FairShareHashtable*, const char*)> op;
  } cases[] = {
      {nullptr, "void FairShareHashtable::clear(const char*)",
       [](FairShareHashtable& t, FairShareHashtable*, const char* l) { t.clear(l); }},
      {nullptr, "void FairShareHashtable::clear_db(const char*)",
       [](FairShareHashtable& t, FairShareHashtable*, const char* l) { t.clear_db(l); }},
      {nullptr, "void FairShareHashtable::add(FairShareHashtable*, const char*)",
       [](FairShareHashtable& t, FairShareHashtable* o, const char* l) { t.add(o, l); }},
      {nullptr, "void FairShareHashtable::clear_db_and_add(FairShareHashtable*, const char*)",
       [](FairShareHashtable& t, FairShareHashtable* o, const char* l) { t.clear_db_and_add(o, l); }},
      {"void KmDaemon::shutdown()", "void KmDaemon::shutdown()",
       [](FairShareHashtable& t, FairShareHashtable*, const char* l) { t.update_all(l, 0); }},
      {"completeStep", "completeStep",
       [](FairShareHashtable& t, FairShareHashtable* o, const char* l) { t.add(o, l); }},
  };
  FairShareHashtable table("T");
  FairShareHashtable other("O");
  // Filled before the capture starts, so nothing the insert may log can end up in the compared
  // text.
  other.do_insert(new FairShareData("alice", 1.5, 10));
  CaptureLog log(D_LOCKING | D_FAIRSHARE);
  for (const auto& c : cases) {
    // Empties the text left by the previous case, because the comparison below covers the whole
    // log and not just its end.
    log.clear();
    c.op(table, &other, c.label);
    // Only the lock of T may show up here, even for the cases that read from O: a trace line for
    // the source table would break the equality.
    EXPECT_EQ(log.text(), lock_trace(c.traced, "T")) << c.traced;
    EXPECT_STREQ(table.getLock().state(), "Unlocked");
  }
}

TEST(FairShareHashtableTest, DestructorClearsUnderItsOwnLabel) {
  // The creation message belongs to D_FAIRSHARE, which is not captured here, so the text holds
  // just the trace of the destructor's clear. The inner braces end the table's life before the
  // text is read.
  CaptureLog log(D_LOCKING);
  { FairShareHashtable t(nullptr); }
  EXPECT_EQ(log.text(), lock_trace("NewTable Destructor", "NewTable"));
}

TEST(FairShareHashtableTest, TracesAreSilentWithoutLockCategory) {
  // Made before the capture opens, since its creation message is in the captured category and
  // would make the log non-empty.
  FairShareHashtable t("quiet");
  CaptureLog log(D_FAIRSHARE);
  t.clear("x");
  EXPECT_EQ(log.text(), "");
}

TEST(FairShareHashtableTest, LockLogRecordsNameTheTableLock) {
  // Long enough to reach the description's limit of 127 characters: the prefix "Lock for
  // FairShareHashtable " takes 28, so 99 of the 200 letters remain.
  std::string long_name(200, 'n');
  struct Case {
    std::string name;
    std::string description;
  } cases[] = {
      {"T", "Lock for FairShareHashtable T"},
      {long_name, ("Lock for FairShareHashtable " + long_name).substr(0, 127)},
  };
  for (const auto& c : cases) {
    FairShareHashtable t(c.name.c_str());
    CaptureLog log(D_LOCKLOG);
    t.clear_db("caller");
    std::vector<std::string> got = lines(log.text());
    const char* events[] = {"LOCK_REQUEST", "LOCK_HOLD", "LOCK_RELEASE"};
    // Matches events by index: the request and the hold carry mode 1, the release carries mode 2.
    const char* modes[] = {"mode=1", "mode=1", "mode=2"};
    // Has to be an ASSERT, because the loop below indexes three entries and must not run on a
    // shorter vector.
    ASSERT_EQ(got.size(), 3u) << log.text();
    for (int i = 0; i < 3; i++) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(got[i].rfind(std::string("LOCKLOG: ") + events[i] + " ", 0), 0u) << got[i];
      EXPECT_NE(got[i].find(std::string(modes[i]) + " (caller, "), std::string::npos) << got[i];
      std::string tail = ") " + c.description;
      // Guards the unsigned subtraction in the next check, which would wrap round if the record
      // were shorter than the expected tail.
      ASSERT_GE(got[i].size(), tail.size());
      EXPECT_EQ(got[i].substr(got[i].size() - tail.size()), tail) << got[i];
    }
  }
}

// Gives each content test a fresh pair of tables. Only bob is in both, with 2.0 shares at time 100
// in table and 20.0 at time 200 in other, so his values tell which table a record came from.
class FairShareContentTest : public ::testing::Test {
 protected:
  FairShareContentTest() : table("T"), other("O") {
    table.do_insert(new FairShareData("alice", 1.0, 100));
    table.do_insert(new FairShareData("bob", 2.0, 100));
    other.do_insert(new FairShareData("bob", 20.0, 200));
    other.do_insert(new FairShareData("carol", 30.0, 200));
  }
  FairShareHashtable table;
  FairShareHashtable other;
};

TEST_F(FairShareContentTest, AddCopiesRecordsAndReplacesSameNamedOnes) {
  // Two records plus two with one name in common give three: alice stays at 1.0, bob goes from 2.0
  // to 20.0 and carol is new.
  table.add(&other, "test");
  EXPECT_EQ(table.size(), 3);
  ASSERT_NE(table.find("alice"), nullptr);
  EXPECT_EQ(table.find("alice")->getUsedShares(), 1.0);
  ASSERT_NE(table.find("bob"), nullptr);
  EXPECT_EQ(table.find("bob")->getUsedShares(), 20.0);
  ASSERT_NE(table.find("carol"), nullptr);
  EXPECT_NE(table.find("carol"), other.find("carol"));  // a copy, owned by each table
  EXPECT_EQ(other.size(), 2);
  // Emptying the source shows that the copies do not depend on it: carol must still be readable
  // through table afterwards.
  other.clear("test");
  EXPECT_EQ(table.find("carol")->getUsedShares(), 30.0);
}

TEST_F(FairShareContentTest, AddOfNothingOrItselfChangesNothing) {
  table.add(nullptr, "test");
  // Adding a table to itself must neither duplicate nor drop its records, and must return rather
  // than wait for a lock it already holds.
  table.add(&table, "test");
  EXPECT_EQ(table.size(), 2);
  EXPECT_EQ(table.find("bob")->getUsedShares(), 2.0);
}

TEST_F(FairShareContentTest, ClearLeavesNoRecord) {
  table.clear(nullptr);
  EXPECT_EQ(table.size(), 0);
  EXPECT_EQ(table.find("alice"), nullptr);
  // Shows that a cleared table still accepts records, and gives clear_db something to remove.
  table.do_insert(new FairShareData("dave"));
  EXPECT_EQ(table.size(), 1);
  table.clear_db(nullptr);
  EXPECT_EQ(table.size(), 0);
}

TEST_F(FairShareContentTest, ClearDbAndAddReplacesTheContents) {
  // Alice was only in the old contents and must vanish, which distinguishes this from a plain add,
  // where she would stay.
  table.clear_db_and_add(&other, "restore");
  EXPECT_EQ(table.size(), 2);
  EXPECT_EQ(table.find("alice"), nullptr);
  EXPECT_EQ(table.find("bob")->getUsedShares(), 20.0);
  EXPECT_EQ(table.find("carol")->getTimeStamp(), 200);
}

TEST_F(FairShareContentTest, InsertReplacesSameNamedRecord) {
  // The new record's time, 1, is older than the 100 it replaces: insertion goes by name alone and
  // does not compare times.
  table.do_insert(new FairShareData("alice", 9.0, 1));
  EXPECT_EQ(table.size(), 2);
  EXPECT_EQ(table.find("alice")->getUsedShares(), 9.0);
  // Keeps the pointer so that the check after the second insert can compare identity, not just
  // equal values.
  FairShareData* same = table.find("alice");
  table.do_insert(same);  // inserting the held record again keeps it
  EXPECT_EQ(table.find("alice"), same);
  table.do_insert(nullptr);
  EXPECT_EQ(table.size(), 2);
}

TEST_F(FairShareContentTest, UpdateAllStampsEveryRecord) {
  table.update_all("test", 12345);
  EXPECT_EQ(table.find("alice")->getTimeStamp(), 12345);
  EXPECT_EQ(table.find("bob")->getTimeStamp(), 12345);
  // Taken before the call because a time of 0 stands for the current time; the stamp can equal
  // this value or be later, but not earlier.
  time_t before = time(nullptr);
  table.update_all("test", 0);
  EXPECT_GE(table.find("alice")->getTimeStamp(), before);
}

TEST(FairShareHashtableConcurrencyTest, WritersSerialiseOnTheTableLock) {
  FairShareHashtable shared("shared");
  FairShareHashtable a("a");
  FairShareHashtable b("b");
  // Table a gets user0 to user19 and b gets user10 to user29. Ten names overlap, so the two
  // together make 30 distinct names.
  for (int i = 0; i < 20; i++) {
    a.do_insert(new FairShareData(string::format("user%d", i).c_str(), i, 1));
    b.do_insert(new FairShareData(string::format("user%d", i + 10).c_str(), i, 2));
  }
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 200; i++) shared.add(&a, "adder");
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; i++) shared.clear_db_and_add(&b, "restorer");
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; i++) shared.update_all("updater", 5);
  });
  for (auto& t : threads) t.join();
  // Read after the joins, when no writer is left. If the last clear_db_and_add comes after every
  // add, only b's 20 names remain; if an add follows it, there are 30. Another count would mean
  // that one operation ran in the middle of another; update_all does not affect it.
  int n = shared.size();
  EXPECT_TRUE(n == 20 || n == 30) << n;
  EXPECT_STREQ(shared.getLock().state(), "Unlocked");
}

}  // namespace

namespace {

// Follows ann through two charges: the first puts 3.0 into the empty global table, the second adds
// 2.5, giving 5.5 there and also in the second charge table. The first charge table keeps 3.0, so
// the global table must hold its own record and not share the charge's.
TEST(FairShareHashtableTest, AccumulateAddsEachChargeToItsNameAndLeavesTheTotalsInTheCharge) {
  FairShareHashtable global("global");
  FairShareHashtable first("first");
  first.do_insert(new FairShareData("USER_ann", 3.0, 100));
  first.do_insert(new FairShareData("GROUP_staff", 3.0, 100));
  global.accumulate(&first, "test");
  FairShareHashtable second("second");
  second.do_insert(new FairShareData("USER_ann", 2.5, 200));
  second.do_insert(new FairShareData("USER_bob", 1.0, 200));
  global.accumulate(&second, "test");
  struct Case {
    FairShareHashtable* table;
    const char* name;
    double used;
  } cases[] = {
      {&global, "USER_ann", 5.5}, {&global, "GROUP_staff", 3.0}, {&global, "USER_bob", 1.0},
      {&second, "USER_ann", 5.5}, {&second, "USER_bob", 1.0},    {&first, "USER_ann", 3.0},
  };
  for (const Case& c : cases) {
    FairShareData* d = c.table->find(c.name);
    // Stops the test on a missing name, since the next line dereferences the pointer.
    ASSERT_NE(d, nullptr) << c.table->getName().c_str() << " " << c.name;
    EXPECT_DOUBLE_EQ(d->getUsedShares(), c.used) << c.table->getName().c_str() << " " << c.name;
  }
  EXPECT_EQ(global.find("USER_ann")->getTimeStamp(), 200) << "the latest charge's time";
  EXPECT_EQ(global.size(), 3);
  global.accumulate(nullptr, "test");
  global.accumulate(&global, "test");
  EXPECT_DOUBLE_EQ(global.find("USER_ann")->getUsedShares(), 5.5) << "nothing, or itself, changes nothing";
}

}  // namespace
