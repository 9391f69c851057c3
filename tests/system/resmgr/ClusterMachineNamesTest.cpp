// The cluster's machine names as cvrctl -g takes them: from a running
// resource manager the machines it has heard from (members of a machine
// group and single machines alike), and, when no resource manager can be
// reached, the machine stanzas of the configuration.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <vector>

#include "api/query/ClusterMachineNames.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvMachine.h"
#include "config/CvMasterConfig.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/resmgr/ResMgrFixture.h"
#include "util/CvError.h"

namespace {

class ClusterMachineNames : public ResMgrFixture {
 protected:
  ClusterMachineNames() : ResMgrFixture("resmgrnames") {}

  // Reads the fixture's configuration into this process, as a command does.
  void read_here() {
    setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
    CvConfig::initialize();
    CvMasterConfig master;
    CvConfigParser parser;
    try {
      parser.read_configuration(master);
    } catch (CvError* e) {
      ADD_FAILURE() << e->text().c_str();
      delete e;
    }
  }
  // The names, each once.
  std::set<std::string> names() {
    std::vector<string> got;
    int n = getClusterMachineNamesFromResd(got);
    std::set<std::string> out;
    for (const string& s : got) out.insert(s.c_str());
    EXPECT_EQ(n, static_cast<int>(got.size()));
    EXPECT_EQ(out.size(), got.size()) << "a name twice";
    return out;
  }
};

TEST_F(ClusterMachineNames, AreTheResourceManagersMachinesOrElseTheConfiguredOnes) {
  write_config("root", free_port(), free_port(),
               "[machine group rack]\n"
               "[machine 127.0.0.5]\ncpus = 1\nmachine_group = rack\n"
               "[machine 127.0.0.7]\ncpus = 1\nmachine_group = rack\n"
               "[machine 127.0.0.9]\ncpus = 1\n");
  launch();
  if (HasFatalFailure()) return;
  for (const char* h : {"127.0.0.5", "127.0.0.9"}) {
    ResMgrClient startd(port, h);
    ASSERT_TRUE(startd.ok());
    CvMachine m(h);
    m.set_startd_state(string("Idle"));
    m.set_cpus(1);
    ASSERT_TRUE(startd.startdReport(m));
    ASSERT_TRUE(log_has(std::string("Marking startd available in machine object for ") + h));
  }
  read_here();
  EXPECT_EQ(names(), (std::set<std::string>{"127.0.0.5", "127.0.0.9"})) << "127.0.0.7 never reported";

  ASSERT_GE(stop(), 0) << "the resource manager ends";
  EXPECT_EQ(names(), (std::set<std::string>{"127.0.0.5", "127.0.0.7", "127.0.0.9"}))
      << "no resource manager: the configured machines";
}

}  // namespace
