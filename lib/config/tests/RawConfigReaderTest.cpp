// How the lists of a configuration segment go onto the tables of a program
// that has read them before (a daemon's reconfiguration): what the running
// program keeps in its machine records and local cluster survives, a list
// that does not decode changes nothing, and the given marks are the last
// read's.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/ConfiguredMachines.h"
#include "config/CvClass.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMachine.h"
#include "config/CvShmConfig.h"
#include "config/RawConfigBuffers.h"
#include "config/RawConfigReader.h"
#include "config/tests/ConfigTestSupport.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/CvType.h"
#include "util/Ref.h"

namespace {

using B = RawConfigBuffers;

int apply(const std::vector<std::string>& lists) {
  return RawConfigReader::applySegmentLists(lists, CvShmConfig::kRouteFlag);
}

// A machine list of one machine whose name is empty.
std::string unnamed_machine_list() {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  s.encode();
  s.routeFlag(CvShmConfig::kRouteFlag);
  Element* name = Element::allocate_string("");
  bool ok = s.route(name);
  name->deallocate();
  auto m = Ref<CvMachine>(new CvMachine(""), "test");
  Element* object = m.get();
  ok = ok && s.route(object);
  Element* end = Element::allocate_int(-1);
  ok = ok && s.route(end);
  end->deallocate();
  EXPECT_TRUE(ok && s.endofrecord(1));
  return buf->bytes();
}

Ref<CvMachine> machine(const char* name) {
  auto m = Ref<CvConfig>::adopt(CvConfig::find_stanza(name, CV_MachineType), "test");
  return Ref<CvMachine>(dynamic_cast<CvMachine*>(m.get()), "test");
}

Ref<CvConfig> stanza(const char* name, int kind) {
  return Ref<CvConfig>::adopt(CvConfig::find_stanza(name, kind), "test");
}

// Each entry of the tables that differs from before (by its key, so that
// a failure names what changed).
void expect_tables_as(const std::map<std::string, std::string>& before) {
  std::map<std::string, std::string> now = config_test::tables_text();
  for (const auto& [key, text] : before) {
    auto it = now.find(key);
    if (it == now.end())
      ADD_FAILURE() << key << " is gone";
    else
      EXPECT_EQ(it->second, text) << key << " changed";
  }
  for (const auto& [key, text] : now)
    if (!before.count(key)) ADD_FAILURE() << key << " is new:\n" << text;
}

class RawConfigReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { config_test::reset_tables(); }
  void TearDown() override { config_test::reset_tables(); }
};

// The execution daemon and the managers keep what a machine reports in its
// record; a re-read gives the record the values the files give and no
// other, so the report stays. The local cluster keeps what the daemons set
// in it the same way.
TEST_F(RawConfigReaderTest, ReportedStateOfAMachineSurvivesTheReread) {
  std::vector<std::string> second = config_test::segment_lists(
      "SCHEDD_INTERVAL = 90\n[machine node1]\narch = ppc64\nschedd_runs_here = 1\n[machine node2]\n");
  // The lines taken out again (made first: making lists resets the tables).
  std::vector<std::string> third = config_test::segment_lists("[machine node1]\n[machine node2]\n");
  ASSERT_EQ(apply(config_test::segment_lists("SCHEDD_INTERVAL = 45\n[machine node1]\narch = x86_64\n")), 1);
  Ref<CvMachine> node1 = machine("node1");
  ASSERT_TRUE(node1);
  node1->set_load_average(3.5);
  node1->set_startd_state("Busy");
  node1->set_cpus(16);
  node1->set_real_memory(64000);
  node1->setVersion(230);
  CvConfig::this_cluster->set_resource_manager("rm1");
  CvConfig::this_cluster->set_energy_aware_enabled(1);
  node1->changeBits()->resetAllChangeBits();

  ASSERT_EQ(apply(second), 1);
  EXPECT_EQ(machine("node1").get(), node1.get()) << "the record keeps its identity";
  EXPECT_EQ(node1->get_load_average(), 3.5);
  EXPECT_EQ(std::string(node1->get_startd_state().c_str()), "Busy");
  EXPECT_EQ(node1->get_cpus(), 16);
  EXPECT_EQ(node1->get_real_memory(), 64000);
  EXPECT_EQ(node1->getVersion(), 230);
  // What the files give arrives, and says it changed.
  EXPECT_EQ(std::string(node1->get_architecture().c_str()), "ppc64");
  EXPECT_EQ(node1->get_schedd_runs_here(), 1);
  EXPECT_TRUE(node1->isChangeBitSet(CV_VarArchitecture));
  EXPECT_FALSE(node1->isChangeBitSet(CV_VarLoadAverage));
  EXPECT_EQ(CvConfig::this_cluster->get_int(CV_VarScheddInterval), 90);
  EXPECT_EQ(std::string(CvConfig::this_cluster->get_resource_manager().c_str()), "rm1");
  EXPECT_EQ(CvConfig::this_cluster->get_energy_aware_enabled(), 1);
  // A machine new to the program is decoded whole.
  ASSERT_TRUE(machine("node2"));
  EXPECT_TRUE(ConfiguredMachines::contains("node2"));

  // Lines taken out of the files go back to their defaults, as in a program
  // that reads the segment afresh; what the daemons set stays.
  ASSERT_EQ(apply(third), 1);
  EXPECT_EQ(node1->get_schedd_runs_here(), 0);
  EXPECT_NE(std::string(node1->get_architecture().c_str()), "ppc64");
  EXPECT_NE(CvConfig::this_cluster->get_int(CV_VarScheddInterval), 90);
  EXPECT_EQ(node1->get_load_average(), 3.5);
  EXPECT_EQ(node1->getVersion(), 230);
  EXPECT_EQ(std::string(CvConfig::this_cluster->get_resource_manager().c_str()), "rm1");
}

// A list that does not decode fails the read with every table as it was:
// no stanza, record, group, multicluster, given mark, read count or
// published machine changes, whichever list it is, and also when the
// stanzas before the failure in its list decode.
TEST_F(RawConfigReaderTest, BrokenListLeavesEveryTableAsItWas) {
  const std::vector<std::string> next = config_test::segment_lists(
      "SCHEDD_INTERVAL = 90\n[machine node1]\narch = ppc64\n[machine node2]\n[machine node3]\n"
      "[class large]\nnice = 3\n[user bob]\naccount = b1\n[group staff]\nadmin = bob\n"
      "[adapter ib0]\n[region west]\nregion_mgr_list = node2\n[machine group rack2]\nregion = west\n",
      {"near", "far"});
  ASSERT_EQ(apply(config_test::segment_lists(
                "SCHEDD_INTERVAL = 45\n[machine node1]\narch = x86_64\n[class small]\nnice = 1\n"
                "[machine group rack1]\nregion = east\n",
                {"far"})),
            1);
  machine("node1")->set_load_average(2.0);
  const std::map<std::string, std::string> before = config_test::tables_text();

  struct Case {
    std::string name;
    std::vector<std::string> lists;
  };
  std::vector<Case> cases;
  for (int i = 0; i < B::SEGMENT_LIST_COUNT; ++i) {
    Case c{"list " + std::to_string(i) + " empty", next};
    c.lists[i].clear();
    cases.push_back(c);
  }
  // Cut inside its last machine: node1 and node2 decode before the failure.
  Case cut{"the machine list cut short", next};
  std::string& machines = cut.lists[B::MACHINELIST_SEGMENT_INDEX];
  machines.resize(machines.size() - 40);
  cases.push_back(cut);
  Case given{"the given fields cut short", next};
  std::string& fields = given.lists[B::GIVEN_FIELDS_SEGMENT_INDEX];
  fields.resize(fields.size() - 8);
  cases.push_back(given);
  // A machine listed without a name decodes on its own, yet no table takes
  // it: the read fails before the clusters before it in the read are applied.
  Case unnamed{"a machine without a name", next};
  unnamed.lists[B::MACHINELIST_SEGMENT_INDEX] = unnamed_machine_list();
  cases.push_back(unnamed);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply(c.lists), 0);
    expect_tables_as(before);
  }
  // The same lists whole read as they should.
  EXPECT_EQ(apply(next), 1);
  EXPECT_TRUE(ConfiguredMachines::contains("node3"));
  EXPECT_EQ(config_test::tables_text()["local cluster"], "default near far");
}

// The given marks tell a program which values someone wrote (it warns only
// about those): after a re-read they are the files' of now, not of any
// earlier read.
TEST_F(RawConfigReaderTest, FieldNoLongerGivenIsNoLongerMarkedGiven) {
  std::vector<std::string> second =
      config_test::segment_lists("ACCT = A_ON\n[machine node1]\narch = x86_64\n[class small]\n");
  ASSERT_EQ(
      apply(config_test::segment_lists(
          "SCHEDD_INTERVAL = 45\n[machine node1]\nopsys = Linux\narch = x86_64\n[class small]\nnice = 2\n")),
      1);
  ASSERT_TRUE(CvConfig::this_cluster->is_given(CV_VarScheddInterval));
  ASSERT_TRUE(machine("node1")->is_given(CV_VarOpSys));
  ASSERT_TRUE(stanza("small", CV_ClassType)->is_given(CV_VarClassNice));

  ASSERT_EQ(apply(second), 1);
  struct Case {
    const char* name;
    Ref<CvConfig> stanza;
    CV_Specification id;
    bool given;
  } cases[] = {
      {"a cluster keyword gone", stanza("default", CV_ClusterType), CV_VarScheddInterval, false},
      {"a cluster keyword given now", stanza("default", CV_ClusterType), CV_VarAcct, true},
      {"a machine keyword gone", stanza("node1", CV_MachineType), CV_VarOpSys, false},
      {"a machine keyword still given", stanza("node1", CV_MachineType), CV_VarArchitecture, true},
      {"a class keyword gone (the stanza has none left)", stanza("small", CV_ClassType), CV_VarClassNice,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.stanza);
    EXPECT_EQ(c.stanza->is_given(c.id) != 0, c.given);
  }
}

}  // namespace
