// The cluster's regions as the daemons that keep them make them from each
// read of their configuration: one per region stanza of that read, in name order,
// with what the running daemon learnt of a region kept across a reread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMachineGroup.h"
#include "config/CvRegion.h"
#include "config/tests/ConfigTestSupport.h"
#include "net/Machine.h"
#include "util/Ref.h"
#include "util/testing/TempDir.h"

namespace {

// A region as "name:manager,...:active:interval:retries".
std::string shown(CvRegion* r) {
  string name, active;
  Vector<string> managers;
  r->get_name(name);
  r->get_activeRegMgr(active);
  r->get_region_mgr_list(managers);
  std::string out = std::string(name.c_str()) + ":";
  for (int i = 0; i < managers.size(); ++i) out += std::string(i ? "," : "") + managers[i].c_str();
  return out + ":" + active.c_str() + ":" + std::to_string(r->get_adapterHeartbeatInterval()) + ":" +
         std::to_string(r->get_adapterHeartbeatRetries());
}

class CvClusterRegionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }
  void TearDown() override { config_test::forget_reads(); }
  // Reads text as the cluster configuration, then makes the regions.
  void read(const std::string& text) {
    std::string path = tmp_.file("cluster.cfg");
    std::ofstream(path) << "RESOURCE_MANAGER_LIST = 127.0.0.1\n" << text;
    CvConfigParser parser;
    parser.parse_file(string(path.c_str()));
    ASSERT_NE(CvConfig::this_cluster, nullptr);
    CvConfig::this_cluster->configureRegions();
  }
  std::vector<std::string> regions() {
    std::vector<std::string> out;
    for (CvRegion* r : CvConfig::this_cluster->regionList()) {
      auto hold = Ref<CvRegion>::adopt(r, "test");
      out.push_back(shown(r));
    }
    return out;
  }
  TempDir tmp_{"cvregions"};
};

}  // namespace

TEST_F(CvClusterRegionsTest, EachReadMakesTheRegionsOfItsStanzasKeepingWhatARegionLearnt) {
  read("[region west]\nregion_mgr_list = rm3\n"
       "[region east]\nregion_mgr_list = rm1 rm2\n");
  if (HasFatalFailure()) return;
  ASSERT_EQ(regions(), (std::vector<std::string>{"east:rm1,rm2::0:0", "west:rm3::0:0"}));
  {
    auto east = Ref<CvRegion>::adopt(CvConfig::this_cluster->getRegion(string("east")), "test");
    ASSERT_TRUE(east);
    east->set_activeRegMgr(string("rm2"));
    east->set_adapterHeartbeatInterval(30);
    east->set_adapterHeartbeatRetries(4);
  }
  // west goes, north comes, east keeps its name with another list.
  read("[region north]\nregion_mgr_list = rm9\n"
       "[region east]\nregion_mgr_list = rm2, rm1\n");
  if (HasFatalFailure()) return;
  EXPECT_EQ(regions(), (std::vector<std::string>{"east:rm2,rm1:rm2:30:4", "north:rm9::0:0"}));
  // Read again: a region no manager announced yet stays without heartbeat
  // values (no default shows up in its listing).
  read("[region north]\nregion_mgr_list = rm9\n"
       "[region east]\nregion_mgr_list = rm2, rm1\n");
  if (HasFatalFailure()) return;
  EXPECT_EQ(regions(), (std::vector<std::string>{"east:rm2,rm1:rm2:30:4", "north:rm9::0:0"}));
  // A read without region stanzas leaves no region.
  read("");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(regions().empty());
}
