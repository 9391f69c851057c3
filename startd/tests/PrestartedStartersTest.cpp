// The number of pre-started starters a configuration reading keeps: a
// negative count becomes 1, one above the machine's starter slots becomes
// their number; both corrections are logged.
#include <gtest/gtest.h>

#include <string>

#include "PrestartedStarters.h"
#include "util/Debug.h"
#include "util/testing/CaptureLog.h"

namespace {

TEST(PrestartedStartersTest, TheConfiguredCountIsCorrected) {
  struct Case {
    int configured, max_starters, dstg_max, expected;
    const char* logged;  // null: nothing logged
  };
  const Case cases[] = {
      {0, 1, 0, 0, nullptr},
      {2, 4, 0, 2, nullptr},
      {-2, 4, 0, 1, "Prestarted_starters value can't be negative( -2). The default(1) is used."},
      {10, 4, 2, 6,
       "Prestarted_Starters value( 10) can't be more the Max_Starters( 4) and Dstg_Max_Starters(2). "
       "Prestarted_Starters are set to Max_Starters + Dstg_Max_Starters(6)."},
      {-1, 0, 0, 0, "The default(1) is used."},
  };
  for (const Case& c : cases) {
    CaptureLog log(D_ALWAYS);
    EXPECT_EQ(PrestartedStarters::correctedCount(c.configured, c.max_starters, c.dstg_max), c.expected)
        << c.configured << " of " << c.max_starters << "+" << c.dstg_max;
    if (c.logged)
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    else
      EXPECT_EQ(log.text().find("Prestarted_"), std::string::npos) << log.text();
  }
}

}  // namespace
