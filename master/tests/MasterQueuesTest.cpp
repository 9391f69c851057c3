// The master's own queues: made on first use, one per host, nothing queued
// without a port, re-pointed by a reconfiguration, closed by the shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include "MasterQueues.h"
#include "net/OutboundTransAction.h"
#include "net/testing/OneConnectionServer.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/Eventually.h"

namespace {

std::atomic<int> g_gone{0};

// An order with no body that is dropped after a failed try; counts its end.
class Order : public OutboundTransAction {
 public:
  explicit Order(int number) : OutboundTransAction(number, SockStream) {}
  ~Order() override { g_gone++; }
  void do_command() override { status = stream->endofrecord(1); }
  int reInit(int) override { return DEQUEUE; }
};

// Serves one connection: the preamble, then records the first command.
struct Peer {
  Peer()
      : server([this](CvSocket* conn) {
          CvStream s(conn);
          int n = -1;
          if (answerPreamble(s, *conn) && s.route(n) && s.skiprecord()) got = n;
        }) {}
  std::atomic<int> got{-1};
  OneConnectionServer server;
};

class MasterQueuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    Thread::initialize();
    g_gone = 0;
  }
  void TearDown() override { Thread::loseControl(); }
};

TEST_F(MasterQueuesTest, WithoutAPortNothingIsQueuedAndTheCallerKeepsTheOrder) {
  MasterQueues q("127.0.0.1");
  using Queue = int (*)(MasterQueues&, OutboundTransAction*);
  struct Case {
    const char* what;
    Queue queue;
  } cases[] = {
      {"stream master",
       [](MasterQueues& m, OutboundTransAction* t) { return m.queueStreamMasterOf("node-a", t); }},
      {"datagram master",
       [](MasterQueues& m, OutboundTransAction* t) { return m.queueDgramMasterOf("node-a", t); }},
      {"startd", [](MasterQueues& m, OutboundTransAction* t) { return m.queueLocalStartd(t); }},
      {"schedd", [](MasterQueues& m, OutboundTransAction* t) { return m.queueLocalSchedd(t); }},
      {"region manager", [](MasterQueues& m, OutboundTransAction* t) { return m.queueRegionalManager(t); }},
  };
  for (const Case& c : cases) {
    Ref<Order> t(new Order(45), nullptr);
    EXPECT_EQ(c.queue(q, t.get()), 0) << c.what;
    EXPECT_EQ(t->display_ref(), 1) << c.what;
  }
  EXPECT_TRUE(q.masterHosts().empty());
  // No host is no queue either, whatever the ports.
  MasterQueues::Ports p;
  p.master_stream = p.master_dgram = 9;
  q.setPorts(p);
  Ref<Order> t(new Order(45), nullptr);
  EXPECT_EQ(q.queueStreamMasterOf("", t.get()), 0);
  EXPECT_EQ(t->display_ref(), 1);
  // The orders of the table went with their caller's handles alone.
  EXPECT_EQ(g_gone, 5);
}

TEST_F(MasterQueuesTest, EachHostGetsOneMasterQueueOnFirstUse) {
  MasterQueues q("127.0.0.1");
  MasterQueues::Ports p;
  p.master_stream = p.master_dgram = 9;
  q.setPorts(p);
  EXPECT_TRUE(q.masterHosts().empty());
  // The names resolve nowhere (the unit tests' resolver): each order is
  // dropped after its first try.
  for (const char* host : {"node-a", "NODE-A", "node-b"})
    EXPECT_EQ(q.queueStreamMasterOf(host, new Order(68)), 1);
  EXPECT_EQ(q.queueDgramMasterOf("node-c", new Order(68)), 1);
  EXPECT_EQ(q.masterHosts(), (std::vector<std::string>{"node-a", "node-b", "node-c"}));
  EXPECT_TRUE(eventually([] { return g_gone == 4; }, 30000));
}

TEST_F(MasterQueuesTest, AReconfigurationRepointsTheQueuesMadeSoFar) {
  MasterQueues q("127.0.0.1");
  Peer first;
  ASSERT_TRUE(first.server.ok());
  MasterQueues::Ports p;
  p.startd = first.server.port();
  q.setPorts(p);
  EXPECT_EQ(q.queueLocalStartd(new Order(45)), 1);
  ASSERT_TRUE(eventually([&] { return first.got == 45; }, 30000));

  Peer second;
  ASSERT_TRUE(second.server.ok());
  p.startd = second.server.port();
  q.setPorts(p);
  EXPECT_EQ(q.queueLocalStartd(new Order(46)), 1);
  EXPECT_TRUE(eventually([&] { return second.got == 46; }, 30000));

  // A port that goes away stops the queue: later orders stay the caller's.
  p.startd = 0;
  q.setPorts(p);
  Ref<Order> t(new Order(45), nullptr);
  EXPECT_EQ(q.queueLocalStartd(t.get()), 0);
  EXPECT_EQ(t->display_ref(), 1);
}

TEST_F(MasterQueuesTest, TheRegionManagerQueueFollowsItsReset) {
  MasterQueues q("127.0.0.1");
  EXPECT_EQ(q.regionalManager(), "127.0.0.1");
  q.resetRegionalManager("node-r");
  EXPECT_EQ(q.regionalManager(), "node-r");
  q.resetRegionalManager("");
  EXPECT_EQ(q.regionalManager(), "127.0.0.1");
  Peer peer;
  ASSERT_TRUE(peer.server.ok());
  MasterQueues::Ports p;
  p.regmgr = peer.server.port();
  q.setPorts(p);
  EXPECT_EQ(q.queueRegionalManager(new Order(36)), 1);
  EXPECT_TRUE(eventually([&] { return peer.got == 36; }, 30000));
}

TEST_F(MasterQueuesTest, AfterTheShutdownNothingIsQueued) {
  MasterQueues q("127.0.0.1");
  MasterQueues::Ports p;
  p.master_stream = p.startd = p.schedd = 9;
  q.setPorts(p);
  EXPECT_EQ(q.queueStreamMasterOf("node-a", new Order(70)), 1);
  q.shutdown();
  // What was queued is dropped; nothing new is taken.
  EXPECT_TRUE(eventually([] { return g_gone == 1; }, 30000));
  Ref<Order> t(new Order(45), nullptr);
  EXPECT_EQ(q.queueLocalSchedd(t.get()), 0);
  EXPECT_EQ(q.queueStreamMasterOf("node-a", t.get()), 0);
  EXPECT_EQ(t->display_ref(), 1);
}

}  // namespace
