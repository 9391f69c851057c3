// Simulator mode on the one-machine cluster: the scheduling daemon, started
// with CV_SIMULATOR=1, sends no start order for a placed step; once the
// step's simulated run (its wall-clock limit) is over it removes the step,
// and cvrqueue, which asks the resource manager, no longer lists it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/system/cluster/ClusterFixture.h"
#include "util/testing/Eventually.h"

namespace {

class SimulatedCluster : public OneMachineCluster {
 protected:
  // The master hands its environment to the daemons it starts.
  void SetUp() override {
    setenv("CV_SIMULATOR", "1", 1);
    OneMachineCluster::SetUp();
    unsetenv("CV_SIMULATOR");
  }
  void TearDown() override {
    unsetenv("CV_SIMULATOR");
    OneMachineCluster::TearDown();
  }
  bool listed(const std::string& sid, std::string& printed) {
    printed.clear();
    return cvrqueue({}, printed) == 0 && printed.find(sid) != std::string::npos;
  }
};

TEST_F(SimulatedCluster, AStepWhoseSimulatedRunIsOverIsRemovedAndLeavesCvrqueue) {
  std::string printed;
  ASSERT_EQ(submit("#!/bin/sh\n#CORVA job_name = simulated\n#CORVA wall_clock_limit = 20\n#CORVA step\n"
                   "touch ran\n",
                   printed),
            0)
      << printed;
  std::string job = printed.substr(0, printed.find('\n'));
  std::string sid = job + ".0";
  std::string removed = "Running in simulator mode; removing step " + sid + ".";
  // Listed while its simulated run lasts (unless a slow machine took the
  // whole run to get this far).
  EXPECT_TRUE(eventually([&] { return listed(sid, printed) || file_has(log("SCHEDD"), removed, 0); }, 60000))
      << printed;
  EXPECT_TRUE(eventually([&] { return file_has(log("SCHEDD"), removed, 0); }, 90000)) << read_file(log("SCHEDD"));
  EXPECT_TRUE(eventually([&] { return cvrqueue({}, printed) == 0 && printed.find(sid) == std::string::npos; },
                         30000))
      << printed;
  EXPECT_FALSE(exists(dir.file("home/ran"))) << "a simulated step never runs";
}

}  // namespace
