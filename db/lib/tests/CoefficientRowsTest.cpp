// The one read of a cluster's coefficient rows, on each data source of the
// test set-up: only that cluster's rows, in the order asked for, and how far
// a read that fails got.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OdbcTestEnv.h"
#include "base_class/DBConnection.h"
#include "base_class/TCVR_EnergyCoEfficients.h"
#include "base_class/TxObject.h"
#include "dbconfig/CoefficientRows.h"
#include "job/CvCoEfficients.h"

namespace {

// The parameter is the name of an ODBC data source, so each test body runs once per backend, on a
// database that SetUp() has just reset.
class CoefficientRowsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string why;
    // A backend that is not available skips the test, while one that is available but cannot be
    // reset fails it.
    if (!OdbcTestEnv::get().available(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(OdbcTestEnv::get().reset(GetParam(), &why)) << why;
    int rc = conn_.connect(GetParam(), "", "");
    ASSERT_TRUE(rc == 0 || rc == 1) << conn_.lastError();
  }

  // Coefficient k gets first + k, so a value read back tells both its row and its position. A
  // failing ASSERT here leaves only this helper, not the test that called it.
  void store(int cluster, int frequency, double first) {
    TxObject tx(&conn_);
    TCVR_EnergyCoEfficients row;
    row._columns = 0xff;
    row.set_frequency(frequency);
    row.set_clusterID(cluster);
    for (int k = 0; k < TCVR_EnergyCoEfficients::COEFF_COUNT; ++k) row.set_coeff(k, first + k);
    ASSERT_EQ(tx.insert(row, true), 0);
  }

  DBConnection conn_;
};

TEST_P(CoefficientRowsTest, ReadsTheClustersRowsInTheOrderAskedFor) {
  {
    TxObject tx(&conn_);
    TCVR_EnergyCoEfficients t;
    ASSERT_EQ(tx.createTable(t), 0);
  }
  // Cluster 3's rows go in as 2400000, 1200000, 1800000, which is neither order asked for, with a
  // row of cluster 4 between them, so a read that forgot to sort or to filter would show.
  store(3, 2400000, 1);
  store(4, 2000000, 50);
  store(3, 1200000, 10);
  store(3, 1800000, 20);
  struct Case {
    int cluster;
    bool lowest_first;
    std::vector<int> frequencies;
  } cases[] = {
      {3, true, {1200000, 1800000, 2400000}},
      {3, false, {2400000, 1800000, 1200000}},
      {4, false, {2000000}},
      {5, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cluster);
    TxObject tx(&conn_);
    CvCoEfficients set;
    CoefficientRows read;
    EXPECT_EQ(read.read(tx, c.cluster, set, c.lowest_first), CoefficientRows::READ);
    // 100 is ODBC's SQL_NO_DATA: the fetch ran to the end of the rows. Cluster 5 expects it too,
    // so a cluster without rows is a successful read of 0 rows.
    EXPECT_EQ(read.status(), 100);
    EXPECT_EQ(read.rows(), static_cast<int>(c.frequencies.size()));
    EXPECT_EQ(set.frequency, c.frequencies);
  }
  TxObject tx(&conn_);
  CvCoEfficients set;
  CoefficientRows read;
  ASSERT_EQ(read.read(tx, 3, set, true), CoefficientRows::READ);
  ASSERT_EQ(set.size(), 3);
  // Lowest first, index 1 is frequency 1800000, stored with first = 20, so coefficient 0 must be
  // 20; values from 10 or from 1 would mean that coefficients and frequencies got out of step.
  for (int k = 0; k < CvCoEfficients::kCoeffCount; ++k) EXPECT_DOUBLE_EQ(set.coeff(k, 1), 20 + k) << k;
}

TEST_P(CoefficientRowsTest, AFailedReadSaysHowFarItGot) {
  DBConnection unconnected;
  TxObject none(&unconnected);
  CvCoEfficients set;
  CoefficientRows read;
  EXPECT_EQ(read.read(none, 3, set), CoefficientRows::NO_CONNECTION);
  // No table to query.
  TxObject tx(&conn_);
  // The same reader and set are used again after the first failure, so the result must be this
  // call's own and not the earlier NO_CONNECTION.
  EXPECT_EQ(read.read(tx, 3, set), CoefficientRows::QUERY_FAILED);
  EXPECT_NE(read.status(), 0);
  EXPECT_EQ(read.rows(), 0);
  EXPECT_TRUE(set.empty());
}

// The data source name becomes the test's suffix as it stands, so one added here must be valid in
// a GoogleTest name, without dashes or dots.
INSTANTIATE_TEST_SUITE_P(Backends, CoefficientRowsTest,
                         ::testing::Values(OdbcTestEnv::kSqliteDsn, OdbcTestEnv::kPgDsn),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
