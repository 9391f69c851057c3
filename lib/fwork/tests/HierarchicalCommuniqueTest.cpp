/*
 * Sends a message from an origin to seven daemons in this process and checks which nodes get it,
 * from whom and at what depth. Each daemon listens on a loopback port that resolve() finds by node
 * name. A RecordingCmd notes deliveries and reports in globals, which the tests poll with
 * wait_until(). Other tests need no network: they check the configured fan-out and compare the
 * tree that treePlaces() describes with the child count a node derives from its own list. The
 * tests that expect delivery need a running munge daemon.
 */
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
// Guards the recorded results and g_ports: the daemons' threads write or read them while the test
// waits.
std::mutex g_lock;
std::map<std::string, int> g_delivered;  // node -> depth
std::map<std::string, std::string> g_parent;  // node -> the node it came from
std::set<std::string> g_failed;
int g_success = 0;

// Stands in for a real job command on both sides: the nodes call deliver(), and the outcome
// arrives in reportFailure() or reportSuccess().
class RecordingCmd : public HierJobCmd {
 public:
  void deliver(Semaphore* sem, int& status, HierarchicalCommunique& hc) override {
    {
      std::lock_guard<std::mutex> g(g_lock);
      // The list a node receives starts with the node itself, so entry 0 tells which of the
      // daemons is running this.
      std::string self = const_cast<Vector<string>&>(hc.destinations())[0].c_str();
      g_delivered[self] = hc.depth();
      g_parent[self] = hc.parent().c_str();
    }
    // The status has to be stored before v(), since the waiting party may read it as soon as it
    // wakes.
    status = 1;
    sem->v();
  }
  void reportFailure() override {
    std::lock_guard<std::mutex> g(g_lock);
    // A machine reported more than once stays a single entry of the set.
    for (int i = 0; i < failMachinesCount(); ++i) g_failed.insert(failMachine(i));
  }
  void reportSuccess() override {
    std::lock_guard<std::mutex> g(g_lock);
    ++g_success;
  }
};

// Registered under the job command type, so that a message arriving at a node is built as a
// RecordingCmd.
Context* make_recording() { return new RecordingCmd; }

// A daemon that understands the two messages of the hierarchy; the handlers go into the inherited
// commandTable after the base class has initialized.
class NodeDaemon : public CvNetProcess {
 public:
  void initialize(int argc, char** argv) override {
    CvNetProcess::initialize(argc, argv);
    commandTable->initCmd(HierarchicalFailureCmd, "HierarchicalFailure", CommandDriver<HierarchicalFailureIn>::run);
    commandTable->initCmd(HierarchicalMessageCmd, "HierarchicalMessage", CommandDriver<HierarchicalMessageIn>::run);
  }
};

std::map<std::string, int> g_ports;

// Maps a node name to its loopback port; an unknown name gives 0 and leaves host and port
// untouched.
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
      g_parent.clear();
      g_failed.clear();
      g_success = 0;
      g_ports.clear();
    }
    // Daemon 0 is the origin and daemon i is "node" i, so daemons[5] is node5.
    for (int i = 0; i <= 7; ++i) {
      auto d = std::make_unique<NodeDaemon>();
      d->initialize(0, nullptr);
      // Port 0 lets the system pick a free one, which is then published in g_ports under the
      // daemon's name.
      int port = d->openStreamListener(0, "127.0.0.1");
      ASSERT_GT(port, 0);
      std::lock_guard<std::mutex> g(g_lock);
      g_ports[i == 0 ? "origin" : "node" + std::to_string(i)] = port;
      daemons.push_back(std::move(d));
    }
  }
  void TearDown() override {
    // All listeners close before any connection is stopped, so no daemon can open a new one to
    // another during the shutdown.
    for (auto& d : daemons) d->closeListeners();
    for (auto& d : daemons) d->stopConnections(10000);
    Machine::clearRegistry();
    HierarchicalCommunique::setResolver(nullptr);
  }

  // Starts the send on a thread of its own and returns at once. A failed ASSERT here leaves only
  // this helper, not the calling test.
  void send_to_all() {
    auto* hc = new HierarchicalCommunique(CV_XactSchedd, CV_XactStartd, 0);
    // The order of the destinations decides the shape of the tree.
    for (int i = 1; i <= 7; ++i) hc->destination(("node" + std::to_string(i)).c_str());
    auto* cmd = new RecordingCmd;
    cmd->stepId("sched1.1.0");
    cmd->command(KillJobCmd);
    hc->setData(cmd);
    hc->setOriginator("origin");
    // The reference is taken before the new thread can see the object.
    hc->get_ref("test");
    ThreadAttrs attrs;
    ASSERT_GT(Thread::start(attrs, HierarchicalCommunique::rootSend, hc, 0, "HierarchicalCommunique::rootSend"), 0);
  }

  // Polls for about 30 seconds (3000 times 10 ms), with one last check at the end. The condition
  // runs with g_lock held, so it must not lock it again; the lock is free during the sleep, so
  // that the daemons can record.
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

// Adds a munge daemon that is up before the node daemons start and stops after they are gone.
class HierarchyMungeTest : public HierarchyTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "cluster daemons are root or the product account";
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    HierarchyTest::SetUp();
  }
  // Also runs after a skipped or failed SetUp, when there may be no daemons and munge may not have
  // been started.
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
  // A value that deliver() would hardly write itself, so finding it unchanged shows that status is
  // left alone.
  int status = 77;
  HierarchicalCommunique hc;
  o.deliver(&sem, status, hc);
  EXPECT_EQ(status, 77);
  EXPECT_EQ(sem.value(), 1);
}

// HIERARCHICAL_FANOUT as the configuration file gives it, and the fan-out
// that comes of it.
TEST(HierarchyFanoutTest, ConfiguredFanoutIsTheKeywordBroughtIntoItsRange) {
  // The range is 1 to 64 and the default 2: 0 and -1 become 1, 100 becomes 64. The lower-case line
  // shows that the keyword's case does not matter.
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
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // parser opens the file.
    std::ofstream(file) << "SCHEDD_INTERVAL = 30\n" << c.line;
    CvConfigParser p;
    p.parse_file(string(file.c_str()));
    EXPECT_TRUE(p.warnings().empty());
    ASSERT_NE(CvConfig::this_cluster, nullptr);
    EXPECT_EQ(HierarchicalCommunique::configuredFanout(CvConfig::this_cluster), c.fanout);
    // Drops the configuration just read, so that the next case does not inherit its fan-out.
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
  // Five entries follow the node itself, but the fan-out limits its children to 2.
  EXPECT_EQ(hc.children(), 2);
  HierarchicalCommunique leaf(CV_XactSchedd, CV_XactStartd, 0);
  leaf.destination("only");
  EXPECT_EQ(leaf.children(), 0);
}

// The tree a list of n machines makes with fan-out f: the first f entries
// are the originator's own, the rest are dealt to them in turn, and each
// passes its share on the same way. parents[i] is -1 for the originator.
TEST(HierarchyLayoutTest, EachEntrysLevelAndParentFollowTheDealing) {
  // Fan-out 2 with seven entries: 0 and 1 come from the originator, then 2 and 4 go to 0, 3 and 5
  // to 1. Entry 6 is dealt to 0 as well, which already has two children, and so ends up under 2 at
  // level 2.
  struct Case {
    int fanout;
    std::vector<int> parents;
    std::vector<int> levels;
  } cases[] = {
      {1, {-1}, {0}},
      {1, {-1, 0}, {0, 1}},
      {1, {-1, 0, 1}, {0, 1, 2}},
      {1, {-1, 0, 1, 2}, {0, 1, 2, 3}},
      {1, {-1, 0, 1, 2, 3}, {0, 1, 2, 3, 4}},
      {1, {-1, 0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}},
      {1, {-1, 0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 6}},
      {1, {-1, 0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {1, {-1, 0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {2, {-1}, {0}},
      {2, {-1, -1}, {0, 0}},
      {2, {-1, -1, 0}, {0, 0, 1}},
      {2, {-1, -1, 0, 1}, {0, 0, 1, 1}},
      {2, {-1, -1, 0, 1, 0}, {0, 0, 1, 1, 1}},
      {2, {-1, -1, 0, 1, 0, 1}, {0, 0, 1, 1, 1, 1}},
      {2, {-1, -1, 0, 1, 0, 1, 2}, {0, 0, 1, 1, 1, 1, 2}},
      {2, {-1, -1, 0, 1, 0, 1, 2, 3}, {0, 0, 1, 1, 1, 1, 2, 2}},
      {2, {-1, -1, 0, 1, 0, 1, 2, 3, 4}, {0, 0, 1, 1, 1, 1, 2, 2, 2}},
      {4, {-1}, {0}},
      {4, {-1, -1}, {0, 0}},
      {4, {-1, -1, -1}, {0, 0, 0}},
      {4, {-1, -1, -1, -1}, {0, 0, 0, 0}},
      {4, {-1, -1, -1, -1, 0}, {0, 0, 0, 0, 1}},
      {4, {-1, -1, -1, -1, 0, 1}, {0, 0, 0, 0, 1, 1}},
      {4, {-1, -1, -1, -1, 0, 1, 2}, {0, 0, 0, 0, 1, 1, 1}},
      {4, {-1, -1, -1, -1, 0, 1, 2, 3}, {0, 0, 0, 0, 1, 1, 1, 1}},
      {4, {-1, -1, -1, -1, 0, 1, 2, 3, 0}, {0, 0, 0, 0, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    int n = static_cast<int>(c.parents.size());
    SCOPED_TRACE("n " + std::to_string(n) + ", fan-out " + std::to_string(c.fanout));
    std::vector<HierarchicalCommunique::TreePlace> places = HierarchicalCommunique::treePlaces(n, c.fanout);
    ASSERT_EQ(places.size(), c.parents.size());
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(places[static_cast<size_t>(i)].parent, c.parents[static_cast<size_t>(i)]) << "entry " << i;
      EXPECT_EQ(places[static_cast<size_t>(i)].level, c.levels[static_cast<size_t>(i)]) << "entry " << i;
    }
    // A node's own count of children, from the list it receives, agrees.
    for (int i = 0; i < n; ++i) {
      int below = 0;
      for (int j = 0; j < n; ++j) below += places[static_cast<size_t>(j)].parent == i;
      HierarchicalCommunique node(CV_XactSchedd, CV_XactStartd, 0);
      node.fanout(c.fanout);
      node.destination(("m" + std::to_string(i)).c_str());
      // Rebuilds the list node i would receive: itself, then its descendants in list order.
      // Starting at i + 1 is enough because a parent stands before its children.
      for (int j = i + 1; j < n; ++j) {
        // Climbs from j towards the originator; ending at i means that j lies below i, ending at
        // -1 that it does not.
        int up = j;
        while (up >= 0 && up != i) up = places[static_cast<size_t>(up)].parent;
        if (up == i) node.destination(("m" + std::to_string(j)).c_str());
      }
      EXPECT_EQ(node.children(), below) << "entry " << i;
    }
  }
  EXPECT_TRUE(HierarchicalCommunique::treePlaces(0, 2).empty());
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
  // Every node got the message from where the tree's description puts it.
  std::vector<HierarchicalCommunique::TreePlace> places = HierarchicalCommunique::treePlaces(7, 2);
  for (int i = 0; i < 7; ++i) {
    std::string node = "node" + std::to_string(i + 1);
    const HierarchicalCommunique::TreePlace& p = places[static_cast<size_t>(i)];
    // Depth counts from the originator, so an entry at level 0 is delivered at depth 1.
    EXPECT_EQ(g_delivered[node], p.level + 1) << node;
    // Entries with parent -1 come straight from the originator and have no node to compare with.
    if (p.parent >= 0) {
      EXPECT_EQ(g_parent[node], "node" + std::to_string(p.parent + 1)) << node;
    }
  }
}

TEST_F(HierarchyMungeTest, DeadDaemonIsReportedByName) {
  // Node5 is entry 4 of the list and has no children among seven, so the other six nodes are still
  // reached.
  daemons[5]->closeListeners();  // node5, below node1
  send_to_all();
  ASSERT_TRUE(wait_until([] { return g_failed.count("node5") == 1 && g_delivered.size() == 6; }));
  std::lock_guard<std::mutex> g(g_lock);
  EXPECT_EQ(g_delivered.count("node5"), 0u);
  EXPECT_EQ(g_failed.size(), 1u);
}

// Uses the base fixture, which starts no munge daemon, and names a socket that does not exist, so
// the senders cannot authenticate.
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
