// A segment the configurator writes from the files, read back by a program
// whose master file names the key, gives that program the stanzas the files
// give it: machines, adapters, regions, classes, users, groups, clusters
// and machine groups with the values the files gave, the local cluster and
// the published machine names.
// Runs in an IPC namespace of its own (as root; skipped otherwise).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CvConfigToShm.h"
#include "config/ConfiguredMachines.h"
#include "config/CvAdapter.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/CvMasterConfig.h"
#include "config/CvShmConfig.h"
#include "net/Machine.h"
#include "sdo/CvType.h"
#include "util/CvError.h"
#include "util/Ref.h"
#include "util/testing/TempDir.h"

namespace {

constexpr key_t kKey = 0x4356ce01;

const char kCluster[] =
    "CORVA_ADMIN = root, alice\n"
    "SCHEDD_INTERVAL = 30\n"
    "[machine default]\ncpus = 2\nopsys = Linux\n"
    "[machine node1]\narch = x86_64\nregion = east\nmachine_group = rack1\n"
    "[machine node2]\ncpus = 8\nfeature = gpu, ssd\nschedd_runs_here = 1\n"
    "[adapter eth0]\n[adapter ib0]\n"
    "[class default]\nnice = 5\n"
    "[class batch]\npriority = 10\nwall_clock_limit = 3600\n"
    "[user default]\ndefault_class = batch\n[user alice]\naccount = a1\n"
    "[group staff]\nadmin = alice\n"
    "[cluster west]\nSCHEDD_INTERVAL = 40\n"
    "[region east]\nregion_mgr_list = node1, node2\n"
    "[machine group rack1]\nregion = east\n";

void reset_tables() {
  CvMachineGroup::initialize();
  Machine::clearRegistry();
  CvConfig::initialize();
  ConfiguredMachines::publish({});
}

std::string text_of(CvConfig* c) {
  if (auto* k = dynamic_cast<CvKeywordStanza*>(c)) {
    std::string out = c->getMyName().c_str();
    for (const auto& [key, value] : k->keywords()) out += "\n" + key + " = " + value;
    return out;
  }
  string s;
  std::string out = c->to_string(s).c_str();
  // Which values a file gave.
  const FieldTable& t = c->values().table();
  for (int i = 0; i < t.size(); ++i)
    if (c->is_given(t.at(i).id)) out += "\ngiven " + std::to_string(t.at(i).id);
  return out;
}

// Every stanza of each kind by name, as the tables hold them now.
using Stanzas = std::map<std::string, std::string>;
std::map<int, Stanzas> tables_now() {
  std::map<int, Stanzas> out;
  const int trees[] = {CV_ClassType,   CV_UserType,    CV_GroupType,
                       CV_ClusterType, CV_AdapterType, CV_RegionType};
  for (int kind : trees) {
    BTreePath<CvConfig, string>* path = CvConfig::select_tree(kind);
    BT_Path::Levels levels(0, 5);
    for (CvConfig* c = path->locate_first(levels); c; c = path->locate_next(levels))
      out[kind][c->getMyName().c_str()] = text_of(c);
  }
  for (Machine* m : Machine::snapshot("test")) {
    auto held = Ref<Machine>::adopt(m, "test");
    auto* cm = dynamic_cast<CvMachine*>(m);
    if (cm && cm->isStanza()) out[CV_MachineType][cm->getMyName().c_str()] = text_of(cm);
  }
  if (CvMachineGroup::default_values)
    out[CV_MachineGroupType]["default"] = text_of(CvMachineGroup::default_values);
  BT_Path::Levels levels(0, 5);
  BTreePath<CvMachineGroup, string>& groups = CvMachineGroup::machinegroupNamePath();
  for (CvMachineGroup* g = groups.locate_first(levels); g; g = groups.locate_next(levels))
    out[CV_MachineGroupType][g->getMyName().c_str()] = text_of(g);
  return out;
}

class SegmentReadBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the configurator writes as root";
    if (unshare(CLONE_NEWIPC) != 0) GTEST_SKIP() << "no IPC namespace of our own: " << strerror(errno);
    reset_tables();
  }
  void TearDown() override {
    reset_tables();
    unsetenv(CvMasterConfig::kPathVariable);
  }
};

TEST_F(SegmentReadBackTest, SegmentGivesTheStanzasTheFilesGive) {
  TempDir dir("readback");
  std::string cluster = dir.file("cluster.cfg");
  std::string master = dir.file("Corva.cfg");
  std::ofstream(cluster) << kCluster;
  std::ofstream(master) << "CorvaConfig = " << cluster << "\n";
  setenv(CvMasterConfig::kPathVariable, master.c_str(), 1);

  // What the files give a program (with the kinds' defaults the
  // configurator adds).
  {
    CvMasterConfig m;
    CvConfigParser p;
    p.read_configuration(m);
  }
  CvConfig::initialize_default();
  const std::map<int, Stanzas> from_files = tables_now();
  const auto machines_from_files = *ConfiguredMachines::current();
  reset_tables();

  // The configurator writes the segment under the key the master file names.
  std::ofstream(master, std::ios::app) << "CorvaConfigShmKey = " << kKey << "\n";
  {
    CvConfigToShm writer;
    ASSERT_TRUE(writer.obtainMasterConfig());
    try {
      EXPECT_EQ(writer.read(CV_MaxType), 0);
    } catch (CvError* e) {
      ADD_FAILURE() << e->text().c_str();
      delete e;
    }
  }
  reset_tables();
  // The files go: the program reads the segment alone.
  ASSERT_EQ(unlink(cluster.c_str()), 0);
  {
    CvMasterConfig m;
    CvConfigParser p;
    p.read_configuration(m);
  }
  const std::map<int, Stanzas> from_segment = tables_now();

  struct Kind {
    int kind;
    const char* name;
    const char* one;  // a stanza it must hold
  } kinds[] = {
      {CV_MachineType, "machines", "node2"}, {CV_AdapterType, "adapters", "ib0"},
      {CV_RegionType, "regions", "east"},    {CV_ClassType, "classes", "batch"},
      {CV_UserType, "users", "alice"},       {CV_GroupType, "groups", "staff"},
      {CV_ClusterType, "clusters", "west"},  {CV_MachineGroupType, "machine groups", "rack1"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(from_files.count(k.kind), 1u);
    EXPECT_EQ(from_files.at(k.kind).count(k.one), 1u);
    ASSERT_EQ(from_segment.count(k.kind), 1u);
    EXPECT_EQ(from_segment.at(k.kind), from_files.at(k.kind));
  }
  EXPECT_EQ(*ConfiguredMachines::current(), machines_from_files);
  EXPECT_TRUE(ConfiguredMachines::contains("node1"));
  ASSERT_NE(CvConfig::this_cluster, nullptr);
  EXPECT_EQ(std::string(CvConfig::this_cluster->getMyName().c_str()), "default");
  EXPECT_EQ(CvConfig::this_cluster->get_int(CV_VarScheddInterval), 30);
  EXPECT_TRUE(CvConfig::this_cluster->is_given(CV_VarScheddInterval));
  EXPECT_FALSE(CvConfig::this_cluster->is_given(CV_VarCvClusterBin));
  shmctl(shmget(kKey, 0, 0), IPC_RMID, nullptr);
  semctl(semget(kKey, 0, 0), 0, IPC_RMID);
}

}  // namespace
