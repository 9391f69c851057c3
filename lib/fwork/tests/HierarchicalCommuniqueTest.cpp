#include "fwork/HierarchicalCommunique.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "net/CvRouteDaemon.h"
#include "fwork/HierarchicalMessageIn.h"
#include "job/JobStartOrder.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "thread/Thread.h"
#include "util/testing/TempDir.h"
#include "MungeFixture.h"

namespace {
std::mutex g_lock;
std::map<std::string, int> g_delivered;  // node -> depth
std::set<std::string> g_failed;
int g_success = 0;

class RecordingCmd : public HierJobCmd {
 public:
  void deliver(Semaphore* sem, int& status, HierarchicalCommunique& hc) override {
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_delivered[const_cast<Vector<string>&>(hc.destinations())[0].c_str()] = hc.depth();
    }
    status = 1;
    sem->v();
  }
  void reportFailure() override {
    std::lock_guard<std::mutex> g(g_lock);
    for (int i = 0; i < failMachinesCount(); ++i) g_failed.insert(failMachine(i));
  }
  void reportSuccess() override {
    std::lock_guard<std::mutex> g(g_lock);
    ++g_success;
  }
};

Context* make_recording() { return new RecordingCmd; }

class NodeDaemon : public CvNetProcess {
 public:
  void initialize(int argc, char** argv) override {
    CvNetProcess::initialize(argc, argv);
    commandTable->initCmd(HierarchicalFailureCmd, "HierarchicalFailure", CommandDriver<HierarchicalFailureIn>::run);
    commandTable->initCmd(HierarchicalMessageCmd, "HierarchicalMessage", CommandDriver<HierarchicalMessageIn>::run);
  }
};

std::map<std::string, int> g_ports;

int resolve(const char* name, int, string& host, int& port) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_ports.find(name);
  if (it == g_ports.end()) return 0;
  host = "127.0.0.1";
  port = it->second;
  return 1;
}

class HierarchyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    Context::register_context(HierJobCmd::CV_HierJobCmdType, make_recording);
    HierarchicalCommunique::setResolver(resolve);
    {
      std::lock_guard<std::mutex> g(g_lock);
      g_delivered.clear();
      g_failed.clear();
      g_success = 0;
      g_ports.clear();
    }
    for (int i = 0; i <= 7; ++i) {
      auto d = std::make_unique<NodeDaemon>();
      d->initialize(0, nullptr);
      int port = d->openStreamListener(0, "127.0.0.1");
      ASSERT_GT(port, 0);
      std::lock_guard<std::mutex> g(g_lock);
      g_ports[i == 0 ? "origin" : "node" + std::to_string(i)] = port;
      daemons.push_back(std::move(d));
    }
  }
  void TearDown() override {
    for (auto& d : daemons) d->closeListeners();
    for (auto& d : daemons) d->stopConnections(10000);
    Machine::clearRegistry();
    HierarchicalCommunique::setResolver(nullptr);
  }

  void send_to_all() {
    auto* hc = new HierarchicalCommunique(CV_XactSchedd, CV_XactStartd, 0);
    for (int i = 1; i <= 7; ++i) hc->destination(("node" + std::to_string(i)).c_str());
    auto* cmd = new RecordingCmd;
    cmd->stepId("sched1.1.0");
    cmd->command(KillJobCmd);
    hc->setData(cmd);
    hc->setOriginator("origin");
    hc->get_ref("test");
    ThreadAttrs attrs;
    ASSERT_GT(Thread::start(attrs, HierarchicalCommunique::rootSend, hc, 0, "HierarchicalCommunique::rootSend"), 0);
  }

  bool wait_until(const std::function<bool()>& cond) {
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard<std::mutex> g(g_lock);
        if (cond()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> g(g_lock);
    return cond();
  }

  std::vector<std::unique_ptr<NodeDaemon>> daemons;
};

class HierarchyMungeTest : public HierarchyTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "cluster daemons are root or the product account";
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    HierarchyTest::SetUp();
  }
  void TearDown() override {
    HierarchyTest::TearDown();
    munge.stop();
  }
  MungeDaemon munge;
};
}  // namespace

// A job start order delivered on a node only releases the party waiting for
// the message there.
TEST(HierarchyPayloadTest, JobStartOrderDeliverOnlyReleasesTheWaitingParty) {
  JobStartOrder o;
  Semaphore sem(0, 0);
  int status = 77;
  HierarchicalCommunique hc;
  o.deliver(&sem, status, hc);
  EXPECT_EQ(status, 77);
  EXPECT_EQ(sem.value(), 1);
}

// HIERARCHICAL_FANOUT as the configuration file gives it, and the fan-out
// that comes of it.
TEST(HierarchyFanoutTest, ConfiguredFanoutIsTheKeywordBroughtIntoItsRange) {
  struct Case {
    const char* line;
    int fanout;
  } cases[] = {
      {"", 2},
      {"HIERARCHICAL_FANOUT = 0\n", 1},
      {"HIERARCHICAL_FANOUT = -1\n", 1},
      {"HIERARCHICAL_FANOUT = 1\n", 1},
      {"hierarchical_fanout = 7\n", 7},
      {"HIERARCHICAL_FANOUT = 64\n", 64},
      {"HIERARCHICAL_FANOUT = 100\n", 64},
  };
  TempDir dir("fanoutcfg");
  ASSERT_FALSE(dir.path().empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string file = dir.file("cluster.cfg");
    std::ofstream(file) << "SCHEDD_INTERVAL = 30\n" << c.line;
    CvConfigParser p;
    p.parse_file(string(file.c_str()));
    EXPECT_TRUE(p.warnings().empty());
    ASSERT_NE(CvConfig::this_cluster, nullptr);
    EXPECT_EQ(HierarchicalCommunique::configuredFanout(CvConfig::this_cluster), c.fanout);
    CvConfig::initialize();
  }
  EXPECT_EQ(HierarchicalCommunique::configuredFanout(nullptr), 2);
  // The other suites of this program expect the framework with no
  // configuration read.
  CvMachineGroup::initialize();
  CvConfig::global_config_count = 0;
  CvConfig::register_stanza_kind(CV_UserType, nullptr, "CvUser");
  CvConfig::register_stanza_kind(CV_GroupType, nullptr, "CvGroup");
  CvConfig::register_stanza_kind(CV_RegionType, nullptr, "CvRegion");
}

TEST(HierarchyLayoutTest, ChildrenAreTheEntriesAfterTheNodeItself) {
  HierarchicalCommunique hc(CV_XactSchedd, CV_XactStartd, 0);
  for (const char* n : {"self", "a", "b", "c", "d", "e"}) hc.destination(n);
  hc.fanout(2);
  EXPECT_EQ(hc.children(), 2);
  HierarchicalCommunique leaf(CV_XactSchedd, CV_XactStartd, 0);
  leaf.destination("only");
  EXPECT_EQ(leaf.children(), 0);
}

TEST_F(HierarchyMungeTest, MessageReachesSevenDaemonsAlongTheTree) {
  send_to_all();
  ASSERT_TRUE(wait_until([] { return g_delivered.size() == 7 && g_success == 1; }));
  std::lock_guard<std::mutex> g(g_lock);
  EXPECT_TRUE(g_failed.empty());
  // Fan-out 2: two nodes at the first level, the rest deeper.
  int first = 0;
  for (auto& kv : g_delivered) first += kv.second == 1 ? 1 : 0;
  EXPECT_EQ(first, 2);
  EXPECT_EQ(g_delivered["node1"], 1);
  EXPECT_EQ(g_delivered["node2"], 1);
  EXPECT_GE(g_delivered["node7"], 2);
}

TEST_F(HierarchyMungeTest, DeadDaemonIsReportedByName) {
  daemons[5]->closeListeners();  // node5, below node1
  send_to_all();
  ASSERT_TRUE(wait_until([] { return g_failed.count("node5") == 1 && g_delivered.size() == 6; }));
  std::lock_guard<std::mutex> g(g_lock);
  EXPECT_EQ(g_delivered.count("node5"), 0u);
  EXPECT_EQ(g_failed.size(), 1u);
}

TEST_F(HierarchyTest, UnauthenticatedSenderIsRefused) {
  setenv("CORVA_MUNGE_SOCKET", "/nonexistent/munge.socket", 1);
  PeerIdentity::setMungeSocket(nullptr);
  send_to_all();
  // The first level refuses: both first-level machines and everything below
  // them are reported, and nothing is delivered.
  ASSERT_TRUE(wait_until([] { return g_failed.size() == 7; }));
  unsetenv("CORVA_MUNGE_SOCKET");
  std::lock_guard<std::mutex> g(g_lock);
  EXPECT_TRUE(g_delivered.empty());
}
