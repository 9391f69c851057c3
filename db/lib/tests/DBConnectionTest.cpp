/*
 * Tests how DBConnection connects, reports failure and hides the password, alone and underneath
 * DBConnectionPool and TxObject, and how an open connection keeps DBLibrary loaded. Connection
 * data comes either from the arguments of connect() or from what setDBinfo() recorded for the
 * whole process. That record outlives a test, so a test that calls connect() without arguments
 * sets it first.
 */
#include <gtest/gtest.h>

#include <string>

#include "OdbcTestEnv.h"
#include "base_class/DBConnection.h"
#include "base_class/DBConnectionPool.h"
#include "base_class/DBLibrary.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TxObject.h"
#include "util/testing/CaptureLog.h"

namespace {

constexpr const char* kPassword = "S3cr3t-Pw!";

class DBConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!OdbcTestEnv::get().reset(OdbcTestEnv::kSqliteDsn, &why)) GTEST_SKIP() << why;
  }
};

// Error callback for the pool; arg must point to a std::string that outlives the pool's use of it.
// It appends one line per report, such as "corva_no_such_dsn: [IM002]..." for an unknown source.
void recordError(const char* dsn, const char* diagnostic, void* arg) {
  *static_cast<std::string*>(arg) += std::string(dsn) + ": " + diagnostic + "\n";
}

TEST_F(DBConnectionTest, ConnectsWithTheRecordedInfoAndAnswersZeroOrOne) {
  DBConnection::setDBinfo(OdbcTestEnv::kSqliteDsn, "corva", kPassword);
  DBConnection c(nullptr, false, 0);
  // Both 0 and 1 count as success, matching SQL_SUCCESS and SQL_SUCCESS_WITH_INFO in ODBC;
  // failures are negative. Hence the other tests check for at least 0.
  int rc = c.connect();
  EXPECT_TRUE(rc == 0 || rc == 1) << rc << " " << c.lastError();
  EXPECT_TRUE(c.isConnected());
  EXPECT_STREQ(c.schema(), "corva");  // the schema defaults to the user
  EXPECT_EQ(c.connect(), 0);          // already connected: nothing changes
  EXPECT_EQ(c.disconnect(), 0);
  EXPECT_FALSE(c.isConnected());
  EXPECT_EQ(c.disconnect(), 0);
}

TEST_F(DBConnectionTest, UnknownDataSourceFailsClearlyEverywhere) {
  CaptureLog log(0);
  DBConnection c;
  int rc = c.connect("corva_no_such_dsn", "corva", kPassword);
  EXPECT_LT(rc, 0);
  EXPECT_FALSE(c.isConnected());
  // IM002 is the driver manager's SQLSTATE for a data source name it cannot find, so no driver was
  // involved yet.
  EXPECT_NE(std::string(c.lastError()).find("IM002"), std::string::npos) << c.lastError();
  EXPECT_NE(log.text().find("cannot connect to corva_no_such_dsn"), std::string::npos) << log.text();

  DBConnection empty;
  // Overwrites the recorded info with an empty name, so connect() has no source to fall back on.
  DBConnection::setDBinfo("", "", nullptr);
  EXPECT_LT(empty.connect(), 0);
  EXPECT_NE(std::string(empty.lastError()).find("no data source name"), std::string::npos);

  std::string reported;
  DBConnectionPool pool;
  EXPECT_EQ(pool.init("corva_no_such_dsn", "corva", kPassword, "corva", 1, 1, recordError, &reported), 0);
  EXPECT_LT(pool.availableCount(), 1);
  EXPECT_NE(reported.find("corva_no_such_dsn: [IM002]"), std::string::npos) << reported;
  TxObject tx(&pool);
  EXPECT_EQ(tx.getConnection(), nullptr);
  TCVR_EnergyCoEfficients e;
  EXPECT_NE(tx.query(e, nullptr, true), 0);
}

TEST_F(DBConnectionTest, PasswordNeverReachesTheLogOrTheErrors) {
  // Turns on every log category, so that the most detailed messages are searched for the password
  // too.
  CaptureLog log(~0ULL);
  std::string reported;
  {
    // The inner block destroys the connections and the pool before the log is read, so messages
    // from closing are searched as well.
    DBConnection::setDBinfo(OdbcTestEnv::kSqliteDsn, "corva", kPassword, "corva");
    DBConnection good;
    ASSERT_GE(good.connect(), 0);
    TxObject tx(&good);
    TCVR_EnergyCoEfficients e;
    EXPECT_NE(tx.query(e, nullptr, true), 0);  // no table: a driver diagnostic is logged
    DBConnection bad;
    EXPECT_LT(bad.connect("corva_no_such_dsn", "corva", kPassword), 0);
    EXPECT_EQ(std::string(bad.lastError()).find(kPassword), std::string::npos);
    DBConnectionPool pool;
    EXPECT_EQ(pool.init(OdbcTestEnv::kSqliteDsn, "corva", kPassword, "corva", 1, 2, recordError, &reported),
              1);
    EXPECT_EQ(pool.init("corva_no_such_dsn", "corva", kPassword, "corva", 1, 2, recordError, &reported), 0);
  }
  std::string text = log.text();
  // The mask and the driver's message must be present first; otherwise the searches for the
  // password below could pass on a log that recorded nothing relevant.
  EXPECT_NE(text.find("********"), std::string::npos) << text;
  EXPECT_NE(text.find("no such table"), std::string::npos) << text;
  EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  EXPECT_EQ(reported.find(kPassword), std::string::npos) << reported;
}

TEST_F(DBConnectionTest, DiagnosticsHaveThePasswordMaskedOut) {
  DBConnection c;
  ASSERT_GE(c.connect(OdbcTestEnv::kSqliteDsn, "corva", kPassword), 0);
  std::string text = std::string("login ") + kPassword + " refused for " + kPassword;
  // Both occurrences are replaced, and the mask has eight characters for a password of ten, so it
  // does not give away the length.
  EXPECT_STREQ(c.scrub(text.c_str()).c_str(), "login ******** refused for ********");
}

TEST_F(DBConnectionTest, LibraryStaysWhileConnectedAndReloadsAfterRelease) {
  {
    DBConnection c;
    ASSERT_GE(c.connect(OdbcTestEnv::kSqliteDsn, "", ""), 0);
    // Unloading now would pull the driver manager away from under an open connection, so release()
    // refuses until c is destroyed at the end of the block.
    EXPECT_FALSE(DBLibrary::release());
    EXPECT_TRUE(DBLibrary::isLoaded());
  }
  EXPECT_TRUE(DBLibrary::release());
  DBConnection again;
  // No explicit DBLibrary::init() is needed: connecting loads the library again.
  EXPECT_GE(again.connect(OdbcTestEnv::kSqliteDsn, "", ""), 0);
  EXPECT_TRUE(DBLibrary::isLoaded());
}

}  // namespace

// The SQLite ODBC driver keeps a few allocations of its own from its first
// connect until the process ends; they are the driver's, not this library's.
// The driver has no frame pointers, so only full unwinding finds it in the
// allocation stack that the suppression is matched against.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libsqlite3odbc.so\n";
}
// The sanitizer runtimes find both hooks by their plain C names, hence extern "C"; a build without
// sanitizers does not call them.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
