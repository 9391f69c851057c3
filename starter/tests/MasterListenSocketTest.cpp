// The MPICH master's internet listener: it opens on a port the system picks
// and records it; on it only the other starters' task reports run, and a
// task report runs only from an authenticated daemon on a machine of the
// step. Every other socket of the starter serves its commands as before.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fwork/AllCommands.h"
#include "fwork/CommandTable.h"
#include "job/Job.h"
#include "job/tests/JobTestSupport.h"
#include "net/CvSocket.h"
#include "net/InetListenInfo.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "JobMgr.h"
#include "LockedDispatch.h"
#include "SendTaskStatusInboundTransaction.h"
#include "Starter.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"

namespace {

// A manager that is only a host list.
class HostsMgr : public JobMgr {
 public:
  HostsMgr() : JobMgr(held_job()) { comp_name = "Corva_starter"; }
  int jobType() override { return 2; }

 private:
  static Job* held_job() {
    Job* j = jobtest::make_job(1, 1, 1);
    j->get_ref("test");
    return j;
  }
};

// Speaks to the starter over loopback: preamble, then commands.
struct Client {
  explicit Client(int port) : sock(new CvSocket(AF_INET, SOCK_STREAM)) {
    if (sock->connect("127.0.0.1", port, 30000) != 0) return;
    sock->setTimeouts(30000, 30000);
    s.reset(new CvStream(sock));
    s->encode();
    if (!writePreamble(*s, CV_PROTOCOL_VERSION, "client.test")) return;
    s->decode();
    int v = 0;
    ok = s->route(v) && s->skiprecord();
  }
  ~Client() {
    if (!s) delete sock;
  }
  // Sends cmd with three ints; true when the starter closed the
  // connection without a word.
  bool sendAndSeeItClosed(int cmd) {
    s->encode();
    int a = 1, b = 0, c = 0;
    if (!s->route(cmd) || !s->route(a) || !s->route(b) || !s->route(c) || !s->endofrecord(1)) return false;
    s->decode();
    int answer = 0;
    return !s->route(answer);
  }
  CvSocket* sock;
  std::unique_ptr<CvStream> s;
  bool ok = false;
};

class MasterListenSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    set_dprintf_command("Corva_starter");
    starter = std::make_unique<Starter>();
    starter->commandTable = new CommandTable(EndOfCommands);
    Starter::registerCommands(*starter->commandTable);
  }
  void TearDown() override {
    starter->job_mgr = nullptr;
    LockedDispatch::runLocked([&] { mgr.reset(); });
    starter->closeListeners();
    starter->stopConnections(10000);
    starter.reset();
    Machine::clearRegistry();
  }
  std::unique_ptr<Starter> starter;
  std::unique_ptr<HostsMgr> mgr;
};

TEST_F(MasterListenSocketTest, ItOpensOnAPortOfItsOwnAndRecordsIt) {
  EXPECT_EQ(starter->enableMasterListenSocket(nullptr), -1);
  EXPECT_EQ(starter->masterListenPort(), -1);
  InetListenInfo info(0);
  info.setAddress("127.0.0.1");
  int port = starter->enableMasterListenSocket(&info);
  ASSERT_GT(port, 0);
  EXPECT_EQ(info.port(), port);
  EXPECT_EQ(starter->masterListenPort(), port);
  CvSocket probe(AF_INET, SOCK_STREAM);
  EXPECT_EQ(probe.connect("127.0.0.1", port, 10000), 0);
}

// On the master listener a command other than the task report ends the
// connection before its handler; a task report reaches its own filter
// (which refuses this unauthenticated client).
TEST_F(MasterListenSocketTest, OnlyTheTaskReportRunsOnTheMasterListener) {
  CaptureLog log(D_ALWAYS);
  InetListenInfo info(0);
  info.setAddress("127.0.0.1");
  int port = starter->enableMasterListenSocket(&info);
  ASSERT_GT(port, 0);
  const struct {
    int cmd;
    const char* line;
  } cases[] = {
      {PingCmd, "refusing transaction 75 from 127.0.0.1 on this connection"},
      {QueryUserEnvCmd, "refusing transaction 242 from 127.0.0.1 on this connection"},
      {TaskInstancePidsUpdateCmd, "refusing transaction 122 from 127.0.0.1 on this connection"},
      {SendTaskStatusCmd, "Refusing a task status from uid -1: only the step's starters send it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    Client client(port);
    ASSERT_TRUE(client.ok);
    EXPECT_TRUE(client.sendAndSeeItClosed(c.cmd));
    EXPECT_TRUE(eventually([&] { return log.text().find(c.line) != std::string::npos; }, 30000)) << log.text();
  }
  EXPECT_EQ(log.text().find("refusing transaction 168"), std::string::npos) << log.text();
}

// The gate looks at the connection's local port only: the unix sockets (the
// daemon's command socket, the owner's child socket) serve every command.
TEST_F(MasterListenSocketTest, OtherSocketsServeEveryCommand) {
  InetListenInfo info(0);
  info.setAddress("127.0.0.1");
  ASSERT_GT(starter->enableMasterListenSocket(&info), 0);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto* fd = new CvSocket(sv[0]);
  CvStream s(fd);
  for (int cmd : {PingCmd, QueryUserEnvCmd, TaskInstancePidsUpdateCmd, SendTaskStatusCmd})
    EXPECT_TRUE(starter->commandAllowed(cmd, s)) << cmd;
  close(sv[1]);
}

// A second listener asked for on a taken port opens nothing; the first
// stays open, and still serves only task reports.
TEST_F(MasterListenSocketTest, AFailedSecondCallLeavesTheFirstListenerGated) {
  CaptureLog log(D_ALWAYS);
  InetListenInfo info(0);
  info.setAddress("127.0.0.1");
  int port = starter->enableMasterListenSocket(&info);
  ASSERT_GT(port, 0);
  InetListenInfo again(port);
  again.setAddress("127.0.0.1");
  EXPECT_EQ(starter->enableMasterListenSocket(&again), -1);
  EXPECT_EQ(starter->masterListenPort(), port);
  Client client(port);
  ASSERT_TRUE(client.ok);
  EXPECT_TRUE(client.sendAndSeeItClosed(PingCmd));
  const std::string refused = "refusing transaction 75 from 127.0.0.1 on this connection";
  EXPECT_TRUE(eventually([&] { return log.text().find(refused) != std::string::npos; }, 30000)) << log.text();
}

// From the moment a master listener is asked for, before it is open and
// even when it never opens, every internet connection serves only task
// reports; a connection whose kind cannot be told serves nothing.
TEST_F(MasterListenSocketTest, OnceAskedForEveryInternetConnectionIsGated) {
  // A loopback connection of a listener the starter does not know.
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(lfd, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int taken = ntohs(addr.sin_port);
  int cfd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(cfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int afd = accept(lfd, nullptr, nullptr);
  ASSERT_GE(afd, 0);
  CvStream inet(new CvSocket(afd));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  CvStream unknown(new CvSocket(pipe_fds[0]));

  EXPECT_TRUE(starter->commandAllowed(PingCmd, inet));
  EXPECT_TRUE(starter->commandAllowed(PingCmd, unknown));
  // The listener cannot open on the taken port, yet the gate stays shut.
  InetListenInfo info(taken);
  info.setAddress("127.0.0.1");
  EXPECT_EQ(starter->enableMasterListenSocket(&info), -1);
  EXPECT_EQ(starter->masterListenPort(), -1);
  const struct {
    int cmd;
    bool inet, unknown;
  } cases[] = {
      {PingCmd, false, false},
      {QueryUserEnvCmd, false, false},
      {TaskInstancePidsUpdateCmd, false, false},
      {SendTaskStatusCmd, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    EXPECT_EQ(starter->commandAllowed(c.cmd, inet), c.inet);
    EXPECT_EQ(starter->commandAllowed(c.cmd, unknown), c.unknown);
  }
  close(pipe_fds[1]);
  close(cfd);
  close(lfd);
}

TEST_F(MasterListenSocketTest, ATaskReportComesOnlyFromADaemonOnAMachineOfTheStep) {
  mgr = std::make_unique<HostsMgr>();
  mgr->host_list.insert(string("node1"));
  mgr->host_list.insert(string("node2"));
  mgr->host_list.insert(string("node2"));
  const struct {
    const char* name;
    bool authenticated;
    int64_t uid;
    const char* machine;  // null: none known
    bool with_mgr;
    bool runs;
  } cases[] = {
      {"unauthenticated root", false, 0, "node2", true, false},
      {"the step's owner", true, 4242, "node2", true, false},
      {"a daemon from a machine outside the step", true, 0, "node9", true, false},
      {"a daemon from an unknown machine", true, 0, nullptr, true, false},
      {"a daemon before the step has a manager", true, 0, "node2", false, false},
      {"a daemon from a machine of the step", true, 0, "node2", true, true},
      {"a daemon from a machine of the step, named in capitals", true, 0, "NODE1", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    starter->job_mgr = c.with_mgr ? mgr.get() : nullptr;
    PeerIdentity peer;
    peer.authenticated = c.authenticated;
    peer.uid = c.uid;
    std::unique_ptr<Machine> m(c.machine ? new Machine(c.machine) : nullptr);
    SendTaskStatusInboundTransaction t;
    t.setPeerIdentity(&peer);
    t.setMachine(m.get());
    EXPECT_EQ(t.commandFilter() == 0, c.runs);
  }
}

}  // namespace
