// The configuration service's transactions as a configurator reads them off
// the wire, and whom they register: in a process whose configuration comes
// from files (no service attached), and with a database configuration
// played by a fake source. The service's comparisons and its thread, with
// the same fake.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ConfigService.h"
#include "CvConfigStatsInboundTx.h"
#include "DeregisterHostCommandIn.h"
#include "InboundRawConfiguratorTransAction.h"
#include "config/CvConfigStats.h"
#include "config/RegisteredHosts.h"
#include "fwork/CommandDriver.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"
#include "util/testing/TempDir.h"

namespace {

// A configurator's connection: its end writes the request (the code's
// record, already read by the command loop, then the record the handler
// skips), the master's end runs the handler.
struct Connection {
  Connection() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    configurator = std::make_unique<CvStream>(new FileDesc(sv[0]));
    master = std::make_unique<CvStream>(new FileDesc(sv[1]));
    configurator->encode();
    EXPECT_TRUE(configurator->endofrecord(1));
  }
  // The master's proof of who it is at the head of a 79 answer: true when it
  // came and names this process (the unix-domain peer is this test).
  bool proof() {
    configurator->decode();
    PeerIdentity who;
    return readServerPreamble(*configurator, who) && who.authenticated && who.uid == geteuid();
  }
  // The ints of the answer's record, and whether the record ended there.
  std::vector<int> answer(bool& ended) {
    std::vector<int> got;
    configurator->decode();
    int v = 0;
    while (got.size() < 4 && configurator->route(v)) got.push_back(v);
    ended = got.size() < 4;
    configurator->skiprecord();
    return got;
  }
  std::unique_ptr<CvStream> configurator, master;
};

std::vector<std::string> registered() {
  std::vector<std::string> out;
  for (const auto& n : RegisteredHosts::process().names()) out.emplace_back(n.c_str());
  return out;
}

// A database configuration as the service sees it: the statistics of now
// and the stored ones as the test sets them, the raw buffers it gives, the
// comparisons and reconfigurations counted, the hold of the Configuration
// lock followed. on_compare runs at the start of the n-th comparison (on
// the comparing thread), on_reconfigure in a reconfiguration.
class FakeSource : public ConfigSource {
 public:
  void holdShared(const char*) override {
    ++holds;
    ++held;
  }
  void releaseShared(const char*) override {
    ++releases;
    --held;
  }
  bool fromDatabase() override { return from_db; }
  CvConfigStats* current() override {
    int n = ++comparisons;
    if (on_compare) on_compare(n);
    return handOut(now);
  }
  CvConfigStats* stored() override { return handOut(stored_stats); }
  void reconfigure() override {
    ++(held.load() > 0 ? reconfigs : reconfigs_unheld);
    if (on_reconfigure) on_reconfigure();
  }
  std::vector<std::string> rawBuffers() override { return buffers; }

  static CvConfigStats* handOut(const Ref<CvConfigStats>& r) {
    if (r) r->get_ref("FakeSource");
    return r.get();
  }

  std::atomic<int> holds{0}, releases{0}, held{0}, comparisons{0}, reconfigs{0}, reconfigs_unheld{0};
  bool from_db = true;
  Ref<CvConfigStats> now, stored_stats;
  std::vector<std::string> buffers;
  std::function<void(int)> on_compare;
  std::function<void()> on_reconfigure;
};

// Statistics of the two files as they are now.
Ref<CvConfigStats> stats_of(const std::string& master, const std::string& cluster, int db_id) {
  auto* s = new CvConfigStats;
  s->master = FileStamp::of(master.c_str());
  s->cluster = FileStamp::of(cluster.c_str());
  s->db_cluster_id = db_id;
  return Ref<CvConfigStats>(s, "test");
}

// Comparisons held at their start until the test lets them through; all
// are let through when the gate goes.
struct Gate {
  ~Gate() { open(1 << 30); }
  void open(int upto) {
    std::lock_guard<std::mutex> g(m);
    opened = upto;
    cv.notify_all();
  }
  // Waits as the framework's blocking waits do: the thread control given
  // up.
  void pass(int n) {
    Thread::BlockingSection waiting;
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return opened >= n; });
  }
  std::mutex m;
  std::condition_variable cv;
  int opened = 0;
};

// Threads joined on every path out of a test.
struct Joined {
  ~Joined() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
  std::vector<std::thread> threads;
};

class ConfigServiceTest : public ::testing::Test {
 public:  // the tables of cases name the fixture's handlers
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    Thread::initialize();
    daemon.authenticated = true;
    daemon.uid = 0;
    daemon.cluster_daemon = true;
    daemon.address = "10.0.0.7";
    forgetAll();
    peer = Machine::get_machine("cfgnode.test");
    // The service's thread and the comparisons take the thread control.
    Thread::loseControl();
  }
  static void forgetAll() {
    for (const auto& n : RegisteredHosts::process().names()) RegisteredHosts::process().deregisterHost(n);
  }
  void TearDown() override {
    set_current_peer_identity(nullptr);
    if (peer) peer->rel_ref("test");
    forgetAll();
    Thread::loseControl();
  }

 public:
  // Public: the cases' tables take its address.
  template <class T>
  int run(Connection& c, const PeerIdentity& who) {
    set_current_peer_identity(&who);
    c.master->decode();
    return CommandDriver<T>::run(*c.master, peer, nullptr);
  }

 protected:
  // The same statistics now as stored, of files that are there.
  void unchanged(FakeSource& src) {
    std::ofstream(files.file("Corva.cfg")) << "CorvaConfig = " << files.file("cluster.cfg") << "\n";
    std::ofstream(files.file("cluster.cfg")) << "CENTRAL_MANAGER_LIST = cm\n";
    src.now = stats_of(files.file("Corva.cfg"), files.file("cluster.cfg"), 1);
    src.stored_stats = src.now;
  }

  PeerIdentity daemon;
  Machine* peer = nullptr;
  TempDir files{"cfgservice"};
};

TEST_F(ConfigServiceTest, FileConfigurationAnswersMinusOneAloneAndRegistersTheAsker) {
  struct Row {
    const char* what;
    int (ConfigServiceTest::*handler)(Connection&, const PeerIdentity&);
    bool registers;  // and opens with the master's proof
  } rows[] = {
      {"79", &ConfigServiceTest::run<InboundRawConfiguratorTransAction>, true},
      {"13", &ConfigServiceTest::run<CvConfigStatsInboundTx>, false},
  };
  for (const Row& r : rows) {
    forgetAll();
    Connection c;
    EXPECT_EQ((this->*r.handler)(c, daemon), 1) << r.what;
    if (r.registers) {
      EXPECT_TRUE(c.proof()) << r.what;
    }
    bool ended = false;
    EXPECT_EQ(c.answer(ended), std::vector<int>{-1}) << r.what;
    EXPECT_TRUE(ended) << r.what;
    EXPECT_EQ(registered(),
              r.registers ? std::vector<std::string>{"cfgnode.test"} : std::vector<std::string>{})
        << r.what;
  }
}

TEST_F(ConfigServiceTest, AnAnswerThatCannotBeSentStillRegisters) {
  Connection c;
  c.configurator.reset();  // the configurator went away
  EXPECT_EQ(run<InboundRawConfiguratorTransAction>(c, daemon), 0);
  EXPECT_EQ(registered(), std::vector<std::string>{"cfgnode.test"});
}

TEST_F(ConfigServiceTest, DeregisterRemovesTheAskerAndAnswersNothing) {
  RegisteredHosts::process().registerHost("other.test", "here");
  {
    Connection c;
    ASSERT_EQ(run<InboundRawConfiguratorTransAction>(c, daemon), 1);
  }
  Connection c;
  EXPECT_EQ(run<DeregisterHostCommandIn>(c, daemon), 1);
  EXPECT_EQ(registered(), std::vector<std::string>{"other.test"});
  // Nothing was written: the master's end closes and the configurator
  // reads no record.
  c.master.reset();
  c.configurator->decode();
  int v = 0;
  EXPECT_FALSE(c.configurator->route(v));
  // One never registered: nothing changes.
  Connection again;
  EXPECT_EQ(run<DeregisterHostCommandIn>(again, daemon), 1);
  EXPECT_EQ(registered(), std::vector<std::string>{"other.test"});
}

TEST_F(ConfigServiceTest, ADatabaseThatCannotBeWrittenIsLoggedAndTheAnswerStands) {
  // A database configuration whose database has no row of this cluster
  // (no local cluster at all here): every registered-host write fails.
  FakeSource src;
  unchanged(src);
  src.buffers = {"b0", "b1"};
  ConfigService svc;
  svc.attach(&src);
  CaptureLog log(0);
  {
    Connection c;
    ASSERT_EQ(run<InboundRawConfiguratorTransAction>(c, daemon), 1);
    ASSERT_TRUE(c.proof());
    CvStream& in = *c.configurator;
    in.decode();
    int ack = 99, count = -1;
    ASSERT_TRUE(in.route(ack) && in.route(count));
    EXPECT_EQ(ack, 0);
    EXPECT_EQ(count, 2);
  }
  EXPECT_EQ(registered(), std::vector<std::string>{"cfgnode.test"}) << "the service's own list still has it";
  EXPECT_NE(log.text().find("Unable to register cfgnode.test in the configuration database."),
            std::string::npos)
      << log.text();
  Connection c;
  EXPECT_EQ(run<DeregisterHostCommandIn>(c, daemon), 1);
  EXPECT_TRUE(registered().empty());
  EXPECT_NE(log.text().find(
                "Unable to remove cfgnode.test from the registered hosts of the configuration database."),
            std::string::npos)
      << log.text();
}

TEST_F(ConfigServiceTest, OnlyClusterDaemonsAreServed) {
  PeerIdentity user = daemon;
  user.uid = 1000;
  user.user = "alice";
  user.cluster_daemon = false;
  PeerIdentity unknown;
  for (const PeerIdentity* who : {&user, &unknown}) {
    for (int which = 0; which < 3; ++which) {
      Connection c;
      int rc = which == 0   ? run<InboundRawConfiguratorTransAction>(c, *who)
               : which == 1 ? run<CvConfigStatsInboundTx>(c, *who)
                            : run<DeregisterHostCommandIn>(c, *who);
      EXPECT_TRUE(take_refused_transaction()) << which;
      (void)rc;
      // Nothing answered: the configurator's next read finds no record.
      c.master.reset();
      c.configurator->decode();
      int v = 0;
      EXPECT_FALSE(c.configurator->route(v)) << which;
    }
  }
  EXPECT_TRUE(registered().empty());
}

TEST_F(ConfigServiceTest, AComparisonReconfiguresWhenTheMasterFileOrTheStatisticsChanged) {
  TempDir dir("cfgcompare");
  const std::string master = dir.file("Corva.cfg"), cluster = dir.file("cluster.cfg");
  struct Row {
    const char* what;
    bool stored;
    std::function<void()> change;  // between the stored statistics and now
    int db_id_now;                 // the stored id is 7
    int reconfigs;
  } rows[] = {
      {"nothing changed", true, [] {}, 7, 0},
      {"the master file grew", true, [&] { std::ofstream(master, std::ios::app) << "# more\n"; }, 7, 1},
      {"the master file is gone", true, [&] { unlink(master.c_str()); }, 7, 1},
      {"the cluster file grew", true, [&] { std::ofstream(cluster, std::ios::app) << "# more\n"; }, 7, 1},
      {"the database's cluster id changed", true, [] {}, 8, 1},
      {"nothing stored", false, [&] { std::ofstream(master, std::ios::app) << "# more\n"; }, 8, 0},
  };
  for (const Row& r : rows) {
    std::ofstream(master) << "CorvaConfig = " << cluster << "\n";
    std::ofstream(cluster) << "CENTRAL_MANAGER_LIST = cm\n";
    FakeSource src;
    if (r.stored) src.stored_stats = stats_of(master, cluster, 7);
    r.change();
    src.now = stats_of(master, cluster, r.db_id_now);
    ConfigService svc;
    svc.attach(&src);
    // No thread: the comparison runs on the asking thread.
    svc.requestComparison();
    EXPECT_EQ(src.comparisons, 1) << r.what;
    EXPECT_EQ(src.reconfigs, r.reconfigs) << r.what;
    EXPECT_EQ(src.reconfigs_unheld, 0) << r.what << ": reconfigured without the Configuration lock";
    EXPECT_EQ(src.holds, 1) << r.what;
    EXPECT_EQ(src.releases, 1) << r.what;
  }
}

TEST_F(ConfigServiceTest, StatisticsAreAnsweredAfterAComparison) {
  struct Row {
    const char* what;
    bool stored;
    int ack;
  } rows[] = {{"statistics stored", true, 0}, {"no statistics stored", false, -2}};
  for (const Row& r : rows) {
    FakeSource src;
    unchanged(src);
    if (!r.stored) src.stored_stats.reset();
    ConfigService svc;
    svc.attach(&src);
    Connection c;
    EXPECT_EQ(run<CvConfigStatsInboundTx>(c, daemon), 1) << r.what;
    CvStream& in = *c.configurator;
    in.decode();
    int ack = 99;
    ASSERT_TRUE(in.route(ack)) << r.what;
    EXPECT_EQ(ack, r.ack) << r.what;
    if (ack == 0) {
      Element* e = nullptr;
      ASSERT_TRUE(Element::route_decode(in, e)) << r.what;
      auto* got = dynamic_cast<CvConfigStats*>(e);
      ASSERT_NE(got, nullptr) << r.what;
      EXPECT_TRUE(got->equals(*src.now)) << r.what;
      release_element(e);
    }
    // The record ends there.
    int extra = 0;
    EXPECT_FALSE(in.route(extra)) << r.what;
    // Compared first, with the transaction's own hold given up meanwhile
    // and taken again for the answer.
    EXPECT_EQ(src.comparisons, 1) << r.what;
    EXPECT_EQ(src.releases, 2) << r.what;
    EXPECT_EQ(src.holds, 2) << r.what;
    EXPECT_TRUE(registered().empty()) << r.what;
  }
}

TEST_F(ConfigServiceTest, DatabaseConfigurationSendsItsRawBuffers) {
  struct Row {
    const char* what;
    std::vector<std::string> buffers;
  } rows[] = {
      {"none", {}},
      {"three", {"abc", "", std::string(9000, 'x') + "end"}},
  };
  for (const Row& r : rows) {
    forgetAll();
    FakeSource src;
    src.buffers = r.buffers;
    ConfigService svc;
    svc.attach(&src);
    Connection c;
    EXPECT_EQ(run<InboundRawConfiguratorTransAction>(c, daemon), 1) << r.what;
    ASSERT_TRUE(c.proof()) << r.what;
    CvStream& in = *c.configurator;
    in.decode();
    int ack = 99, count = -1;
    ASSERT_TRUE(in.route(ack) && in.route(count)) << r.what;
    EXPECT_EQ(ack, 0) << r.what;
    ASSERT_EQ(count, static_cast<int>(r.buffers.size())) << r.what;
    for (const std::string& want : r.buffers) {
      datum d;
      ASSERT_TRUE(in.route(d)) << r.what;
      EXPECT_EQ(std::string(d.dptr ? d.dptr : "", d.dsize), want) << r.what;
      free(d.dptr);
    }
    int extra = 0;
    EXPECT_FALSE(in.route(extra)) << r.what << ": the record goes on";
    EXPECT_EQ(registered(), std::vector<std::string>{"cfgnode.test"}) << r.what;
  }
  // A buffer that cannot be sent: the asker is registered all the same.
  forgetAll();
  FakeSource src;
  src.buffers = {std::string(1 << 20, 'y')};
  ConfigService svc;
  svc.attach(&src);
  Connection c;
  c.configurator.reset();
  EXPECT_EQ(run<InboundRawConfiguratorTransAction>(c, daemon), 0);
  EXPECT_EQ(registered(), std::vector<std::string>{"cfgnode.test"});
}

TEST_F(ConfigServiceTest, RequestsMadeDuringAComparisonAreServedTogetherByTheNext) {
  FakeSource src;
  unchanged(src);
  // Gone in this order: the gate opens, the threads are joined, the
  // service ends.
  ConfigService svc;
  Joined joined;
  Gate gate;
  src.on_compare = [&](int n) { gate.pass(n); };
  svc.attach(&src);
  ASSERT_GE(svc.startThread(), 0);
  std::atomic<int> first_done{0}, later_done{0};
  joined.threads.emplace_back([&] {
    svc.requestComparison();
    ++first_done;
  });
  ASSERT_TRUE(eventually([&] { return src.comparisons == 1; }));
  for (int i = 0; i < 2; ++i)
    joined.threads.emplace_back([&] {
      svc.requestComparison();
      ++later_done;
    });
  // Both wait for a comparison that begins after they asked.
  ASSERT_TRUE(eventually([&] { return svc.pendingRequests() == 2; }));
  gate.open(1);
  ASSERT_TRUE(eventually([&] { return first_done == 1; }));
  // One comparison takes both; they are not answered by the first.
  ASSERT_TRUE(eventually([&] { return src.comparisons == 2; }));
  EXPECT_EQ(later_done, 0);
  EXPECT_EQ(svc.pendingRequests(), 0);
  gate.open(2);
  EXPECT_TRUE(eventually([&] { return later_done == 2; }));
  EXPECT_EQ(src.comparisons, 2);
  EXPECT_EQ(src.reconfigs, 0);
}

TEST_F(ConfigServiceTest, StopWaitsForTheThreadToLeaveTheService) {
  FakeSource src;
  unchanged(src);
  std::atomic<bool> stopping{false}, thread_compared{false};
  // The thread's comparison outlasts the call of stop: it goes on once the
  // stop is called, and a little longer.
  src.on_compare = [&](int) {
    Thread::BlockingSection waiting;
    eventually([&] { return stopping.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    thread_compared = true;
  };
  auto svc = std::make_unique<ConfigService>();
  svc->attach(&src);
  ASSERT_GE(svc->startThread(), 0);
  Joined joined;
  std::atomic<bool> answered{false};
  joined.threads.emplace_back([&] {
    svc->requestComparison();
    answered = true;
  });
  ASSERT_TRUE(eventually([&] { return src.comparisons == 1; }));
  stopping = true;
  svc->stop();
  bool compared_before_stop_returned = thread_compared;
  EXPECT_FALSE(svc->threadRunning());
  // The asker is answered by the comparison under way, not left waiting.
  EXPECT_TRUE(eventually([&] { return answered.load(); }));
  joined.threads[0].join();
  // Freed now: a thread still inside would write to freed memory (the
  // sanitizer builds report it).
  svc.reset();
  EXPECT_TRUE(compared_before_stop_returned);
  EXPECT_EQ(src.comparisons, 1);
}

TEST_F(ConfigServiceTest, ARequestAfterTheStopIsNotLeftWaiting) {
  FakeSource src;
  unchanged(src);
  // Gone in this order: the gate opens, the threads are joined, the
  // service ends.
  ConfigService svc;
  Joined joined;
  Gate gate;
  src.on_compare = [&](int n) { gate.pass(n); };
  svc.attach(&src);
  ASSERT_GE(svc.startThread(), 0);
  std::atomic<int> done{0};
  joined.threads.emplace_back([&] {
    svc.requestComparison();
    ++done;
  });
  ASSERT_TRUE(eventually([&] { return src.comparisons == 1; }));
  // Waiting for the next comparison, which the thread will not begin.
  joined.threads.emplace_back([&] {
    svc.requestComparison();
    ++done;
  });
  ASSERT_TRUE(eventually([&] { return svc.pendingRequests() == 1; }));
  svc.stopAsked();
  // The later request compares on its own thread (the second comparison).
  ASSERT_TRUE(eventually([&] { return src.comparisons == 2; }));
  gate.open(2);
  EXPECT_TRUE(eventually([&] { return done == 2; }));
  EXPECT_TRUE(eventually([&] { return !svc.threadRunning(); }));
  EXPECT_EQ(svc.pendingRequests(), 0);
}

TEST_F(ConfigServiceTest, AReconfigurationOnTheThreadMayEndItWithoutWaitingForItself) {
  TempDir dir("cfgstop");
  const std::string master = dir.file("Corva.cfg");
  struct Row {
    const char* what;
    void (*end)(ConfigService&);
  } rows[] = {
      {"no longer from the database", [](ConfigService& s) { s.configured(false); }},
      {"stopped", [](ConfigService& s) { s.stop(); }},
  };
  for (const Row& r : rows) {
    std::ofstream(master) << "CorvaConfig = x\n";
    FakeSource src;
    src.stored_stats = stats_of(master, master, 1);
    std::ofstream(master, std::ios::app) << "# changed\n";
    src.now = stats_of(master, master, 1);
    ConfigService svc;
    svc.attach(&src);
    src.on_reconfigure = [&] { r.end(svc); };
    ASSERT_GE(svc.startThread(), 0) << r.what;
    svc.requestComparison();
    EXPECT_EQ(src.reconfigs, 1) << r.what;
    EXPECT_TRUE(eventually([&] { return !svc.threadRunning(); })) << r.what;
    // Without the thread a request compares on its own thread.
    src.on_reconfigure = nullptr;
    svc.requestComparison();
    EXPECT_EQ(src.comparisons, 2) << r.what;
  }
}

}  // namespace
