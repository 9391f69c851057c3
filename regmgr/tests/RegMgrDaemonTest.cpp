// The region manager's periods as its configuration gives them.
#include <gtest/gtest.h>

#include "RegMgrDaemon.h"

// Seconds become milliseconds, so 30 gives 30000 for both periods, but zero and negative settings
// fall back to separate defaults: 300000 for machines and 60000 for regions.
TEST(RegMgrDaemonTest, IntervalsBelowOneSecondTakeTheirDefaults) {
  struct Case {
    int seconds;
    int machine_ms;
    int region_ms;
  } cases[] = {
      {-5, 300000, 60000}, {0, 300000, 60000}, {1, 1000, 1000}, {30, 30000, 30000}, {600, 600000, 600000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegMgrDaemon::machineUpdateIntervalMs(c.seconds), c.machine_ms) << c.seconds;
    EXPECT_EQ(RegMgrDaemon::regionUpdateIntervalMs(c.seconds), c.region_ms) << c.seconds;
  }
}
