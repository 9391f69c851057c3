// The agreement check's arithmetic: the closed range test, the half-widths
// of the distinct sets (a minimum of 0 included), and averages weighted by
// machines.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "CoeffAgreement.h"
#include "NodeCoEfficients.h"
#include "job/CvCoEfficients.h"
#include "tests/EnvGuard.h"

namespace {

// A set is no value type: the helper hands out an owned one.
std::unique_ptr<CvCoEfficients> make_set(const std::vector<std::pair<int, std::vector<double>>>& rows) {
  auto s = std::make_unique<CvCoEfficients>();
  for (const auto& [freq, v] : rows) {
    double c[6] = {v[0], v[1], v[2], v[3], v[4], v[5]};
    s->add(freq, c);
  }
  return s;
}

TEST(CoeffAgreement, RangesAreClosedAndTolerateRounding) {
  struct Case {
    double v, low, high;
    int in;
  } cases[] = {
      {0, 0, 0, 1},        // a coefficient 0 on identical machines
      {2.5, 2.5, 2.5, 1},  // a zero half-width
      {1.0, 1.0, 2.0, 1},  // on the low edge
      {2.0, 1.0, 2.0, 1},  // on the high edge
      {1.5, 1.0, 2.0, 1},
      {1.0 - 1e-9, 1.0, 2.0, 1},  // rounding below the edge
      {2.0 + 1e-9, 1.0, 2.0, 1},  // rounding above the edge
      {0.99, 1.0, 2.0, 0},
      {2.01, 1.0, 2.0, 0},
      {-1e-6, 0, 0, 0},
      {3e9 + 1, 3e9, 3e9, 1},  // the tolerance grows with the values
      {3e9 + 1e4, 3e9, 3e9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.v) + " in [" + std::to_string(c.low) + ", " + std::to_string(c.high) + "]");
    EXPECT_EQ(isInRange(c.v, c.low, c.high), c.in);
  }
}

TEST(CoeffAgreement, HalfWidthsOfTheDistinctValues) {
  struct Case {
    const char* what;
    std::vector<double> values;
    double factor;
    double expected;
  } cases[] = {
      {"one value", {4.0}, 0.1, 0.4},
      {"one value repeated", {4.0, 4.0, 4.0}, 0.1, 0.4},
      {"a negative value", {-4.0}, 0.1, 0.4},
      {"zero", {0.0, 0.0}, 0.1, 0.0},
      {"two values", {2.0, 3.0, 2.0}, 0.1, (3.0 - 2.0) / 2.0 * 0.1},
      {"unsorted", {5.0, 1.0, 3.0}, 0.2, (5.0 - 1.0) / 1.0 * 0.2},
      {"negative minimum", {-2.0, 1.0}, 0.1, 0.15},
      {"minimum 0", {0.0, 4.0}, 0.1, (4.0 - 0.0) / 4.0 * 0.1},
      {"a zero maximum", {-8.0, 0.0}, 0.1, 0.1},
      {"empty", {}, 0.1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double half = getErrValue(c.values, c.factor);
    EXPECT_TRUE(std::isfinite(half));
    EXPECT_DOUBLE_EQ(half, c.expected);
  }
}

TEST(CoeffAgreement, TheFactorComesFromErrorPercent) {
  struct Case {
    const char* value;  // null: unset
    double expected;
  } cases[] = {{nullptr, 0.4}, {"0.5", 2.0}, {"2.5e-1", 1.0}, {"lots", 0.4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EnvGuard env;
    env.set("ERROR_PERCENT", c.value);
    EXPECT_DOUBLE_EQ(getErrValue(std::vector<double>{4.0}), c.expected);
  }
}

// Three machines share set A and one has set B: the averages count A three
// times, the half-widths see A and B once each.
TEST(CoeffAgreement, AveragesWeighMachinesAndHalfWidthsTheDistinctSets) {
  NodeCoEfficients groups;
  auto a = make_set({{2400000, {1, 2, 3, 4, 5, 6}}, {1800000, {1, 1, 1, 1, 1, 1}}});
  auto b = make_set({{2400000, {2, 2, 3, 4, 5, 10}}, {1800000, {1, 1, 1, 1, 1, 1}}});
  EXPECT_EQ(groups.addMachine("n1", *a), 1);
  EXPECT_EQ(groups.addMachine("n2", *b), 2);
  EXPECT_EQ(groups.addMachine("n3", *a), 1);
  EXPECT_EQ(groups.addMachine("n4", *a), 1);
  ASSERT_EQ(groups.setCount(), 2);
  EXPECT_EQ(groups.MachNumOfNodeSet(1), 3);
  EXPECT_EQ(groups.MachNumOfNodeSet(2), 1);
  std::vector<std::string> names;
  groups.getMachNames(1, names);
  EXPECT_EQ(names, (std::vector<std::string>{"n1", "n3", "n4"}));

  CvCoEfficients avg;
  cal_coeff_avg(groups, avg);
  ASSERT_EQ(avg.size(), 2);
  EXPECT_EQ(avg.frequency, (std::vector<int>{2400000, 1800000}));
  EXPECT_DOUBLE_EQ(avg.coeff(0, 0), (3 * 1.0 + 2.0) / 4);
  EXPECT_DOUBLE_EQ(avg.coeff(5, 0), (3 * 6.0 + 10.0) / 4);
  EXPECT_DOUBLE_EQ(avg.coeff(1, 0), 2.0);

  EnvGuard env;
  env.set("ERROR_PERCENT", nullptr);
  CvCoeffRange r = cal_CvCoeffRange(groups, 0);
  EXPECT_EQ(r.freq, 2400000);
  ASSERT_EQ(r.err_vec.size(), 6u);
  EXPECT_DOUBLE_EQ(r.err_vec[0], (2.0 - 1.0) / 1.0 * 0.1);  // from {1, 2}, not {1, 1, 1, 2}
  EXPECT_DOUBLE_EQ(r.err_vec[1], 0.2);                      // one value: 0.1 × 2
  EXPECT_DOUBLE_EQ(r.err_vec[5], (10.0 - 6.0) / 6.0 * 0.1);
  EXPECT_TRUE(r.std_val.empty());
  EXPECT_TRUE(r.err_percent.empty());

  std::vector<CvCoeffRange> ranges{r, cal_CvCoeffRange(groups, 1)};
  std::vector<std::string> bad;
  check_all_coeff(groups, ranges, avg, bad);
  // a: 1 and 2 around 1.25 ± 0.1: both sets are out.
  EXPECT_EQ(bad, (std::vector<std::string>{"n1", "n3", "n4", "n2"}));
}

// Identical machines whose coefficients include 0 agree: every half-width
// is 0.1 × value, 0 for the zero.
TEST(CoeffAgreement, IdenticalMachinesWithZeroCoefficientsAgree) {
  NodeCoEfficients groups;
  auto s = make_set({{2400000, {0, 2, 0, 4, 5, 0}}});
  groups.addMachine("n1", *s);
  groups.addMachine("n2", *s);
  ASSERT_EQ(groups.setCount(), 1);
  CvCoEfficients avg;
  cal_coeff_avg(groups, avg);
  std::vector<CvCoeffRange> ranges{cal_CvCoeffRange(groups, 0)};
  EXPECT_EQ(check_coefficients(groups.set(1), ranges, avg), 0);
}

TEST(CoeffAgreement, SetsWithOtherFrequenciesAreNamed) {
  NodeCoEfficients groups;
  groups.addMachine("n1", *make_set({{2400000, {1, 2, 3, 4, 5, 6}}, {1800000, {1, 1, 1, 1, 1, 1}}}));
  groups.addMachine("n2", *make_set({{2400000, {1, 2, 3, 4, 5, 6}}}));
  groups.addMachine("n3", *make_set({{1800000, {1, 1, 1, 1, 1, 1}}, {2400000, {1, 2, 3, 4, 5, 6}}}));
  std::vector<std::string> bad;
  EXPECT_FALSE(sameFrequencies(groups, bad));
  EXPECT_EQ(bad, (std::vector<std::string>{"n2", "n3"}));
}

}  // namespace
