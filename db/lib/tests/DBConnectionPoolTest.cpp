/*
 * Exercises DBConnectionPool against a real SQLite data source: lending and waiting, shutdown,
 * clean-up between borrowers, and use by many threads. Connections are borrowed either directly,
 * with getConnection() and releaseConnection(), or through a TxObject, which hands its connection
 * back when it goes out of scope. The tests therefore use inner blocks to fix the moment of
 * return.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "OdbcTestEnv.h"
#include "base_class/DBCondition.h"
#include "base_class/DBConnection.h"
#include "base_class/DBConnectionPool.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TxObject.h"
#include "util/testing/CaptureLog.h"

namespace {

class DBConnectionPoolTest : public ::testing::Test {
 protected:
  // Removing the database file gives each test an empty database, so a test creates the table it
  // needs. Without the driver the body is skipped, not failed.
  void SetUp() override {
    std::string why;
    if (!OdbcTestEnv::get().reset(OdbcTestEnv::kSqliteDsn, &why)) GTEST_SKIP() << why;
  }
  // Answers how many connections were opened at once, which is min on success; the others, up to
  // max, are opened when asked for.
  int init(DBConnectionPool& pool, int min, int max) {
    return pool.init(OdbcTestEnv::kSqliteDsn, "corva", "pw", "corva", min, max, nullptr, nullptr);
  }
};

using DBConnectionPoolConcurrencyTest = DBConnectionPoolTest;

TEST_F(DBConnectionPoolTest, LendsUpToTheMaximumThenWaitsABoundedTime) {
  CaptureLog log(0);
  DBConnectionPool pool;
  ASSERT_EQ(init(pool, 1, 2), 1);
  EXPECT_EQ(pool.availableCount(), 1);
  DBConnection* a = pool.getConnection(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pool.availableCount(), 0);
  DBConnection* b = pool.getConnection(0);  // opened on demand
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(pool.openCount(), 2);
  EXPECT_EQ(pool.getConnection(100), nullptr);
  EXPECT_NE(log.text().find("All 2 connections"), std::string::npos) << log.text();

  // The delay makes it likely that the main thread is already waiting when the connection comes
  // back. If the release came first, getConnection() would still find a, so the result does not
  // depend on timing.
  std::thread giver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pool.releaseConnection(a);
  });
  DBConnection* c = pool.getConnection(10000);  // woken by the release
  giver.join();
  EXPECT_EQ(c, a);
  pool.releaseConnection(b);
  pool.releaseConnection(c);
  EXPECT_EQ(pool.availableCount(), 2);
}

TEST_F(DBConnectionPoolTest, TerminateClosesIdleAtOnceAndLentOnesOnReturn) {
  CaptureLog log(0);
  DBConnectionPool pool;
  ASSERT_EQ(init(pool, 2, 2), 2);
  DBConnection* lent = pool.getConnection(0);
  ASSERT_NE(lent, nullptr);
  // One of the two connections is idle here and one is lent, so both ways of closing are covered.
  pool.terminate();
  EXPECT_EQ(pool.availableCount(), 0);
  EXPECT_EQ(pool.getConnection(0), nullptr);
  EXPECT_TRUE(lent->isConnected());  // its owner is still using it
  pool.releaseConnection(lent);      // closed now, without a crash
  EXPECT_EQ(pool.openCount(), 0);

  ASSERT_EQ(init(pool, 1, 1), 1);  // a pool can be set up again
  DBConnection stranger;
  pool.releaseConnection(&stranger);  // not the pool's: left alone
  EXPECT_NE(log.text().find("does not belong to this pool"), std::string::npos);
  EXPECT_EQ(pool.availableCount(), 1);
}

TEST_F(DBConnectionPoolTest, UnfinishedWorkOfOneBorrowerNeverReachesTheNext) {
  DBConnectionPool pool;
  ASSERT_EQ(init(pool, 1, 1), 1);
  DBConnection* used;
  {
    TxObject tx(&pool);
    used = tx.getConnection();
    TCVR_EnergyCoEfficients e;
    // The table is created while autocommit is still on, so it outlives the abandoned insert and
    // the count below finds an empty table instead of failing.
    ASSERT_EQ(tx.createTable(e), 0);
    ASSERT_EQ(tx.setAutoCommit(false), 0);
    ASSERT_EQ(tx.insert(e, false), 0);
  }  // handed back with the insert neither committed nor rolled back
  TxObject tx(&pool);
  // With a maximum of one, the second borrower must get the same connection, which is what makes
  // the checks on leftover state meaningful.
  ASSERT_EQ(tx.getConnection(), used);
  EXPECT_TRUE(used->autoCommit());
  EXPECT_EQ(tx.count("TCVR_EnergyCoEfficients", nullptr), 0);
}

TEST_F(DBConnectionPoolConcurrencyTest, ThreadsShareAFewConnectionsWithoutLosingWork) {
  constexpr int kThreads = 8;
  constexpr int kRows = 15;
  DBConnectionPool pool;
  ASSERT_EQ(init(pool, 1, 3), 1);
  {
    TxObject tx(&pool);
    TCVR_EnergyCoEfficients e;
    ASSERT_EQ(tx.createTable(e), 0);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRows; ++r) {
        // Borrowing anew for each row makes 8 threads compete for 3 connections 120 times; a
        // TxObject outside the loop would hold its connection for all 15 rows.
        TxObject tx(&pool);
        TCVR_EnergyCoEfficients e;
        // Gives every row its own value as long as kRows stays below 1000: thread 7 writes 7000 to
        // 7014.
        e.set_frequency(t * 1000 + r);
        e.set_clusterID(1);
        if (!tx.getConnection() || tx.setAutoCommit(false) != 0 || tx.insert(e, false) != 0 ||
            tx.commit() != 0) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(pool.openCount(), 3);
  TxObject tx(&pool);
  DBCondition c;
  c.where("clusterID", DBCondition::EQ, 1);
  EXPECT_EQ(tx.count("TCVR_EnergyCoEfficients", &c), kThreads * kRows);
}

}  // namespace
