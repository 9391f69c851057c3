// The configuration service's transactions as a configurator reads them off
// the wire, in a process whose configuration comes from files (no master
// object: nothing here comes from a database), and whom they register.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "CvConfigStatsInboundTx.h"
#include "DeregisterHostCommandIn.h"
#include "InboundRawConfiguratorTransAction.h"
#include "config/RegisteredHosts.h"
#include "fwork/CommandDriver.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"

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

class ConfigServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    Thread::initialize();
    daemon.authenticated = true;
    daemon.uid = 0;
    daemon.cluster_daemon = true;
    daemon.address = "10.0.0.7";
    forgetAll();
    peer = Machine::get_machine("cfgnode.test");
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
  PeerIdentity daemon;
  Machine* peer = nullptr;
};

TEST_F(ConfigServiceTest, FileConfigurationAnswersMinusOneAloneAndRegistersTheAsker) {
  struct Row {
    const char* what;
    int (ConfigServiceTest::*handler)(Connection&, const PeerIdentity&);
    bool registers;
  } rows[] = {
      {"79", &ConfigServiceTest::run<InboundRawConfiguratorTransAction>, true},
      {"13", &ConfigServiceTest::run<CvConfigStatsInboundTx>, false},
  };
  for (const Row& r : rows) {
    forgetAll();
    Connection c;
    EXPECT_EQ((this->*r.handler)(c, daemon), 1) << r.what;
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

}  // namespace
