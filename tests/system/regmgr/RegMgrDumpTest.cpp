// The region manager's heartbeat dumps as a running program: a SIGUSR2
// writes the dump frame (the banner, the settings, the adapter status tree
// and the subnet table, the banner again) and the daemon goes on serving;
// a SIGHUP's reread dumps the tree and the table too.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/system/regmgr/RegMgrFixture.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"

namespace {
const char kBanner[] = "~*~*~*~*~*~*~*~*~*~ SIGUSR2 ~*~*~*~*~*~*~*~*~*~*\n";
const char kNoAdapters[] = "HB:dump: No adapters were found in the status path at this time\n";
const char kAllUp[] = "HB:dump: All subnets of this region are UP\n";
}  // namespace

TEST_F(RegMgrProgram, Sigusr2WritesTheDumpFrameAndTheDaemonGoesOn) {
  launch();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(sink.waitFor("189 east", 1));

  ASSERT_EQ(kill(pid, SIGUSR2), 0);
  ASSERT_TRUE(eventually([&] { return log_count(kBanner) >= 2; }, 60000)) << "the frame is not closed";
  std::string all = read_file(log());
  size_t open = all.find(kBanner);
  size_t close = all.find(kBanner, open + 1);
  std::string frame = all.substr(open, close - open);
  size_t settings = frame.find("Dump the regional manager configuration:");
  size_t tree = frame.find("HB:dump: ADAPTER STATUS TREE DUMP\n");
  size_t empty = frame.find(kNoAdapters);
  size_t table = frame.find("HB:dump:     SUBNET       | UNKNOWN |    UP   |  DOWN   |    TOTAL \n");
  size_t up = frame.find(kAllUp);
  EXPECT_NE(settings, std::string::npos) << frame;
  EXPECT_NE(up, std::string::npos) << frame;
  EXPECT_LT(settings, tree) << frame;
  EXPECT_LT(tree, empty) << frame;
  EXPECT_LT(empty, table) << frame;
  EXPECT_LT(table, up) << frame;

  // Still serving: signs of life go on and a reread dumps the state again.
  int info_before = sink.count("208");
  EXPECT_TRUE(sink.waitFor("208", info_before + 1));
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_TRUE(eventually([&] { return log_count(kNoAdapters) >= 2 && log_count(kAllUp) >= 2; }, 60000))
      << read_file(log());
  EXPECT_EQ(terminate(pid), 0);
}
