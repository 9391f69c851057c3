#include "fwork/CvNetProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "net/CvSocket.h"
#include "config/CvCluster.h"
#include "net/MachineQueue.h"
#include "fwork/ManagerQueues.h"
#include "net/PeerIdentity.h"
#include "thread/Event.h"
#include "util/testing/CaptureLog.h"
#include "MungeFixture.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"

namespace {
// Echo transactions begun so far, by any connection.
std::atomic<int> g_echoes_begun{0};

// Echo: reads an int and a text, answers the int plus one.
class EchoIn : public InboundTransAction {
 public:
  void do_command() override {
    ++g_echoes_begun;
    stream->decode();
    int n = 0;
    string text;
    if (!stream->route(n) || !stream->route(text) || !stream->skiprecord()) {
      status = 0;
      return;
    }
    status = send_ack(n + 1);
  }
};

// Who: answers what the daemon knows of its peer.
class WhoIn : public InboundTransAction {
 public:
  void do_command() override {
    stream->decode();
    stream->skiprecord();
    stream->encode();
    const PeerIdentity* id = peerIdentity();
    int auth = id && id->authenticated ? 1 : 0;
    int uid = id ? static_cast<int>(id->uid) : -2;
    string user = id ? id->user : string("");
    status = stream->route(auth) && stream->route(uid) && stream->route(user) && stream->endofrecord(1);
  }
};

class RefusedIn : public EchoIn {
 public:
  int commandFilter() override { return 1; }
};

class TestDaemon : public CvNetProcess {
 public:
  void initialize(int argc, char** argv) override {
    CvNetProcess::initialize(argc, argv);
    commandTable->initCmd(PingCmd, "Ping", CommandDriver<EchoIn>::run);
    commandTable->initCmd(GetMachineNameCmd, "GetMachineName", CommandDriver<WhoIn>::run);
    commandTable->initCmd(CMheartbeatCmd, "CMheartbeat", CommandDriver<RefusedIn>::run);
  }
  int start() {
    initialize(0, nullptr);
    return openStreamListener(0, "127.0.0.1");
  }
};

// Echo sent through a machine queue.
class EchoOut : public OutboundTransAction {
 public:
  EchoOut(int n, std::vector<int>* answers, std::mutex* lock, Event* hold = nullptr)
      : OutboundTransAction(PingCmd, SockStream), n_(n), answers_(answers), lock_(lock), hold_(hold) {}
  // The daemon it talks to runs in this very process and needs the thread
  // control for its own side of the exchange.
  void set_thread_control() override { Thread::loseControl(); }
  void do_command() override {
    if (hold_) hold_->wait(10000, nullptr);
    string text("ping");
    int ack = 0;
    status = stream->route(n_) && stream->route(text) && stream->endofrecord(1) && receive_ack(ack);
    if (status) {
      std::lock_guard<std::mutex> g(*lock_);
      answers_->push_back(ack);
    }
  }
  int reInit(int tries) override {
    tries_ = tries;
    return tries < 3 ? RETRY : REMOVE;
  }
  void purge() override { purged_ = true; }
  int tries_ = 0;
  bool purged_ = false;

 private:
  int n_;
  std::vector<int>* answers_;
  std::mutex* lock_;
  Event* hold_;
};

// A client that speaks to the daemon over its own connection.
struct Client {
  explicit Client(int port) : sock(new CvSocket(AF_INET, SOCK_STREAM)), s(nullptr) {
    if (sock->connect("127.0.0.1", port, 30000) != 0) return;
    sock->setTimeouts(30000, 30000);
    s = new CvStream(sock);
    s->encode();
    if (!writePreamble(*s, CV_PROTOCOL_VERSION, "client.test")) return;
    s->decode();
    int v = 0;
    ok = s->route(v) && s->skiprecord() && v == CV_PROTOCOL_VERSION;
  }
  ~Client() {
    if (s)
      delete s;
    else
      delete sock;
  }
  int echo(int n) {
    s->encode();
    int cmd = PingCmd;
    string text("x");
    if (!s->route(cmd) || !s->route(n) || !s->route(text) || !s->endofrecord(1)) return -1;
    s->decode();
    int ack = -1;
    if (!s->route(ack) || !s->skiprecord()) return -1;
    return ack;
  }
  CvSocket* sock;
  CvStream* s;
  bool ok = false;
};

struct NetFixture : ::testing::Test {
  void SetUp() override {
    Thread::initialize();
    port = daemon.start();
    ASSERT_GT(port, 0);
  }
  void TearDown() override {
    daemon.closeListeners();
    daemon.stopConnections(10000);
    Machine::clearRegistry();
  }
  // A queue to a loopback port nobody listens on, retrying quickly; null
  // when no such port can be had.
  static MachineQueue* dead_queue() {
    int dead = dead_port();
    if (dead <= 0) return nullptr;
    auto* q = new MachineQueue("127.0.0.1", dead, SockStream, AfInet);
    q->setRetryDelay(10, 20);
    return q;
  }
  // A loopback port nobody listens on.
  static int dead_port() {
    CvSocket probe(AF_INET, SOCK_STREAM);
    if (probe.listen(0, 1, "127.0.0.1") != 0) return -1;
    int port = probe.localPort();
    probe.close();
    return port;
  }
  bool wait_for(const std::function<bool()>& cond, int ms = 30000) {
    for (int i = 0; i < ms / 10; ++i) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
  }
  TestDaemon daemon;
  int port = 0;
};
}  // namespace

TEST_F(NetFixture, AnswersNumberedTransactionsOverLoopback) {
  Client c(port);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.echo(41), 42);
  EXPECT_EQ(c.echo(1), 2);  // a second transaction on the same connection
  // A peer that proved nothing is not kept among the process's machines.
  EXPECT_EQ(Machine::find_machine("127.0.0.1", 1), nullptr);
  EXPECT_EQ(Machine::find_machine("client.test", 1), nullptr);
}

// A shutdown that overtakes the start-up ends the listening while a listener
// is still being opened: that one stops as soon as it starts, and waiting for
// the listeners ends instead of hanging on a listener nobody would wake.
TEST_F(NetFixture, AListenerOpenedAfterTheListeningEndedStopsAtOnce) {
  daemon.closeListeners();
  daemon.wakeUpListenSockets();
  int late_stream = 0;
  for (const char* kind : {"stream", "datagram"}) {
    int late = std::string(kind) == "stream" ? daemon.openStreamListener(0, "127.0.0.1")
                                             : daemon.openDatagramListener(0, "127.0.0.1");
    EXPECT_GT(late, 0) << kind;
    if (std::string(kind) == "stream") late_stream = late;
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
      daemon.waitForListenSockets();
      waited = true;
    });
    EXPECT_TRUE(wait_for([&] { return waited.load(); })) << kind;
    if (!waited) daemon.closeListeners();
    waiter.join();
  }
  // The late stream listener takes no connections.
  CvSocket probe(AF_INET, SOCK_STREAM);
  EXPECT_NE(probe.connect("127.0.0.1", late_stream, 2000), 0);
}

TEST_F(NetFixture, RefusedTransactionIsLoggedAndEndsOnlyItsConnection) {
  CaptureLog log(D_NETWORK);
  set_dprintf_command("Corva_test");
  Client c(port);
  ASSERT_TRUE(c.ok);
  c.s->encode();
  int cmd = CMheartbeatCmd;
  ASSERT_TRUE(c.s->route(cmd) && c.s->endofrecord(1));
  // The refused transaction's record is never read, so the daemon ends that
  // connection: the client reads the end of it, not an answer.
  c.s->decode();
  int answer = 0;
  EXPECT_FALSE(c.s->route(answer));
  // Other connections are not harmed.
  Client d(port);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.echo(6), 7);
  EXPECT_TRUE(wait_for([&] { return log.text().find("Filter prevented transaction from executing.") != std::string::npos; }));
}

// A listener that serves only some commands: on it the others end the
// connection before their handler or filter runs; on the process's other
// listeners they run as ever.
class GatedDaemon : public TestDaemon {
 public:
  bool commandAllowed(int cmd, CvStream& s) override {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    int fd = s.get_fd();
    bool gated = fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
                 ntohs(local.sin_port) == gated_port.load();
    return !gated || cmd == GetMachineNameCmd;
  }
  std::atomic<int> gated_port{-1};
};

TEST(NetProcessGateTest, ACommandTheConnectionDoesNotServeEndsItUnrun) {
  Thread::initialize();
  CaptureLog log(D_ALWAYS);
  set_dprintf_command("Corva_test");
  GatedDaemon daemon;
  int open_port = daemon.start();
  ASSERT_GT(open_port, 0);
  int gated = daemon.openStreamListener(0, "127.0.0.1");
  ASSERT_GT(gated, 0);
  daemon.gated_port = gated;
  {
    Client c(gated);
    ASSERT_TRUE(c.ok);
    int begun = g_echoes_begun.load();
    EXPECT_EQ(c.echo(1), -1);  // closed: no answer
    EXPECT_EQ(g_echoes_begun.load(), begun);
    EXPECT_TRUE(eventually([&] {
      return log.text().find("refusing transaction 75 from 127.0.0.1 on this connection") != std::string::npos;
    }, 30000)) << log.text();
  }
  {
    // The command the listener serves runs there.
    Client c(gated);
    ASSERT_TRUE(c.ok);
    c.s->encode();
    int cmd = GetMachineNameCmd;
    ASSERT_TRUE(c.s->route(cmd) && c.s->endofrecord(1));
    c.s->decode();
    int auth = -1;
    EXPECT_TRUE(c.s->route(auth));
  }
  {
    // The other listener serves every command.
    Client c(open_port);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.echo(6), 7);
  }
  daemon.closeListeners();
  daemon.stopConnections(10000);
  Machine::clearRegistry();
}

TEST_F(NetFixture, QueueSendsInOrderOnOneConnectionClosedByEndOfTransmission) {
  std::vector<int> answers;
  std::mutex lock;
  Event hold;
  auto* q = new MachineQueue("127.0.0.1", port, SockStream, AfInet);
  // The first transaction waits until all five are queued.
  for (int i = 0; i < 5; ++i) q->enQueue(new EchoOut(i * 10, &answers, &lock, i == 0 ? &hold : nullptr));
  hold.post(0);
  ASSERT_TRUE(q->drainQueue(30000));
  EXPECT_EQ(answers, (std::vector<int>{1, 11, 21, 31, 41}));
  EXPECT_EQ(q->connectionsMade(), 1);
  EXPECT_TRUE(wait_for([&] { return daemon.connectionsActive() == 0; }));
  EXPECT_EQ(daemon.connectionsServed(), 1);
  q->rel_ref();
}

// The daemon answers the connection preamble with the version it speaks; a
// queued transaction's stream knows it before the transaction writes.
TEST_F(NetFixture, AQueuedTransactionsStreamKnowsThePeersVersion) {
  struct VersionOut : EchoOut {
    VersionOut(std::vector<int>* answers, std::mutex* lock, int* seen)
        : EchoOut(0, answers, lock), seen_(seen) {}
    void do_command() override {
      *seen_ = stream->getCommonVersion();
      EchoOut::do_command();
    }
    int* seen_;
  };
  std::vector<int> answers;
  std::mutex lock;
  int seen = 0;
  auto* q = new MachineQueue("127.0.0.1", port, SockStream, AfInet);
  q->enQueue(new VersionOut(&answers, &lock, &seen));
  ASSERT_TRUE(q->drainQueue(30000));
  EXPECT_EQ(answers, std::vector<int>{1});
  EXPECT_EQ(seen, CV_PROTOCOL_VERSION);
  q->rel_ref();
}

// A send right after a drain starts the queue's next worker while the one
// before is still leaving: the one leaving must not close the stream the
// next one has opened.
TEST_F(NetFixture, EachSendAfterADrainHasAStreamOfItsOwn) {
  std::vector<int> answers;
  std::mutex lock;
  auto* q = new MachineQueue("127.0.0.1", port, SockStream, AfInet);
  constexpr int kSends = 300;
  for (int i = 0; i < kSends; ++i) {
    q->enQueue(new EchoOut(i, &answers, &lock));
    ASSERT_TRUE(q->drainQueue(10000)) << i;
  }
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(answers.size(), static_cast<size_t>(kSends));
  for (int i = 0; i < kSends; ++i) EXPECT_EQ(answers[i], i + 1) << i;
  q->rel_ref();
}

TEST_F(NetFixture, TransactionToAClosedPortIsRetriedThenDropped) {
  std::vector<int> answers;
  std::mutex lock;
  MachineQueue* q = dead_queue();
  ASSERT_NE(q, nullptr);
  auto* t = new EchoOut(1, &answers, &lock);
  t->get_ref("test");
  q->enQueue(t);
  ASSERT_TRUE(q->drainQueue(30000));
  EXPECT_EQ(t->tries_, 3);
  EXPECT_TRUE(t->purged_);
  EXPECT_TRUE(answers.empty());
  t->rel_ref("test");
  q->rel_ref();
}

namespace {
// A queue whose connection is held up until the test lets it go on.
class HeldConnectQueue : public MachineQueue {
 public:
  using MachineQueue::MachineQueue;
  Event connecting;  // posted when the worker begins to connect
  Event go_on;

 protected:
  CvStream* openStream() override {
    connecting.post(0);
    go_on.wait(30000, nullptr);
    return MachineQueue::openStream();
  }
};
}  // namespace

// The transaction at the head is not being sent while its connection is
// made: a purge or a shut-down then drops it and tells it, and it is never
// sent.
TEST_F(NetFixture, APurgeWhileTheQueueConnectsDropsTheHeadToo) {
  for (bool shut_down : {false, true}) {
    SCOPED_TRACE(shut_down ? "shutdown" : "purgeQueue");
    std::vector<int> answers;
    std::mutex lock;
    auto* q = new HeldConnectQueue("127.0.0.1", port, SockStream, AfInet);
    auto* t = new EchoOut(1, &answers, &lock);
    t->get_ref("test");
    q->enQueue(t);
    bool connecting = q->connecting.wait(30000, nullptr) == 1;
    if (shut_down)
      q->shutdown();
    else
      q->purgeQueue();
    q->go_on.post(0);
    EXPECT_TRUE(connecting);
    EXPECT_TRUE(t->purged_);
    EXPECT_EQ(q->queued(), 0);
    EXPECT_TRUE(q->drainQueue(30000));
    {
      std::lock_guard<std::mutex> g(lock);
      EXPECT_TRUE(answers.empty()) << "the purged transaction was sent";
    }
    t->rel_ref("test");
    q->rel_ref();
  }
}

// Gives up at its first failed try.
class GiveUpOut : public EchoOut {
 public:
  using EchoOut::EchoOut;
  int reInit(int tries) override {
    tries_ = tries;
    return DEQUEUE;
  }
  void dequeued() override {
    OutboundTransAction::dequeued();
    left_ = true;
  }
  std::atomic<bool> left_{false};
};

// Retries as long as it is let.
class StubbornOut : public EchoOut {
 public:
  using EchoOut::EchoOut;
  int reInit(int tries) override {
    tries_ = tries;
    return RETRY;
  }
};

TEST_F(NetFixture, AnUnreachablePeerLetsQueuedTransactionsThatGiveUpLeave) {
  std::vector<int> answers;
  std::mutex lock;
  MachineQueue* q = dead_queue();
  ASSERT_NE(q, nullptr);
  auto* first = new StubbornOut(1, &answers, &lock);
  auto* behind = new GiveUpOut(2, &answers, &lock);
  behind->get_ref("test");
  q->enQueue(first);
  q->enQueue(behind);
  EXPECT_TRUE(wait_for([&] { return behind->left_.load(); }));
  EXPECT_EQ(behind->tries_, 1);
  EXPECT_EQ(q->queued(), 1) << "the one that retries stays";
  q->shutdown();
  behind->rel_ref("test");
  q->rel_ref();
}

TEST_F(NetFixture, BadConnectionsAreDroppedWithoutHarm) {
  // Short enough to wait for, long enough that the good client below is not
  // taken for idle between its preamble and its transaction on a busy host.
  daemon.setIdleTimeout(2000);
  {
    // Garbage instead of a preamble.
    CvSocket g(AF_INET, SOCK_STREAM);
    ASSERT_EQ(g.connect("127.0.0.1", port, 5000), 0);
    const char junk[] = "\x80\x00\x00\x10GET / HTTP/1.0\r\n";
    g.write(junk, sizeof junk - 1);
  }
  {
    // Half a preamble, then the connection closes.
    CvSocket h(AF_INET, SOCK_STREAM);
    ASSERT_EQ(h.connect("127.0.0.1", port, 5000), 0);
    const char half[] = "\x80\x00\x00\x20\x43\x56";
    h.write(half, sizeof half - 1);
  }
  // A valid preamble and then silence: dropped after the idle time-out.
  Client idle(port);
  ASSERT_TRUE(idle.ok);
  // An unknown command number ends its connection.
  Client unknown(port);
  ASSERT_TRUE(unknown.ok);
  unknown.s->encode();
  int cmd = JobStartCmd;
  ASSERT_TRUE(unknown.s->route(cmd) && unknown.s->endofrecord(1));
  Client good(port);
  ASSERT_TRUE(good.ok);
  EXPECT_EQ(good.echo(99), 100);
  EXPECT_TRUE(wait_for([&] { return daemon.connectionsActive() <= 1; }));
}

TEST_F(NetFixture, APreambleTrickledInIsCutOffAtItsDeadline) {
  daemon.setPreambleTimeout(500);
  CvSocket t(AF_INET, SOCK_STREAM);
  ASSERT_EQ(t.connect("127.0.0.1", port, 5000), 0);
  // A well-formed start with a host name of 1000 bytes that come one by
  // one, each well within the time a single read may wait.
  const unsigned char head[] = {0x80, 0, 0x03, 0xF8, 0x43, 0x56, 0x52, 0x50, 0, 0, 0, 230, 0, 0, 0x03, 0xE8};
  ASSERT_EQ(t.write(head, sizeof head), static_cast<ssize_t>(sizeof head));
  int sent = 0;
  bool cut = false;
  for (; sent < 1000 && !cut; ++sent) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pollfd p{t.fd(), POLLIN, 0};
    char b;
    if (poll(&p, 1, 0) > 0 && t.read(&b, 1) <= 0) cut = true;
    const char a = 'a';
    if (!cut && t.write(&a, 1) != 1) cut = true;
  }
  EXPECT_TRUE(cut) << "the daemon read the whole trickle";
  EXPECT_TRUE(wait_for([&] { return daemon.connectionsActive() == 0; }));
}

TEST_F(NetFixture, APeerThatStopsMidRecordHoldsUpNobodyElse) {
  Client slow(port);
  ASSERT_TRUE(slow.ok);
  // A record that promises 100 bytes and delivers the command number and
  // one int: the daemon's transaction waits for the rest, without holding
  // the thread control.
  const unsigned char raw[] = {0x80, 0, 0, 100, 0, 0, 0, PingCmd, 0, 0, 0, 5};
  int begun = g_echoes_begun;
  ASSERT_EQ(slow.sock->write(raw, sizeof raw), static_cast<ssize_t>(sizeof raw));
  // The slow peer's transaction has begun and waits for the rest.
  ASSERT_TRUE(wait_for([&] { return g_echoes_begun > begun; }));
  Client quick(port);
  ASSERT_TRUE(quick.ok);
  EXPECT_EQ(quick.echo(1), 2);
}

TEST_F(NetFixture, ConcurrencyFloodOf200ConnectionsIsServed) {
  std::atomic<int> good{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 200; ++i) {
    ts.emplace_back([&, i] {
      Client c(port);
      if (c.ok && c.echo(i) == i + 1) good++;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(good.load(), 200);
}

// With four slots a peer that proves nothing is a user with one slot, and
// one connection of its address may be reading a preamble at a time.
TEST_F(NetFixture, APeerOverItsShareWaitsWithoutAThreadUntilASlotFrees) {
  daemon.setMaxConnections(4);
  auto first = std::make_unique<Client>(port);
  ASSERT_TRUE(first->ok);
  std::atomic<int> answer{0};
  std::thread second([&] {
    Client c(port);
    answer = c.ok ? c.echo(9) : -1;
  });
  EXPECT_TRUE(wait_for([&] { return daemon.connectionsWaiting() == 1 && daemon.connectionsActive() == 1; }));
  EXPECT_EQ(answer.load(), 0) << "served beyond its share";
  EXPECT_EQ(first->echo(1), 2);
  first.reset();
  second.join();
  EXPECT_EQ(answer.load(), 10);
}

TEST_F(NetFixture, WaitsPastTheQueueTimeOutAreClosedWithOneLogLine) {
  CaptureLog log(D_ALWAYS);
  set_dprintf_command("Corva_test");
  daemon.setMaxConnections(4);
  daemon.setQueueTimeout(100);
  Client first(port);
  ASSERT_TRUE(first.ok);
  constexpr int kWaiting = 3;
  std::atomic<int> refused{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kWaiting; ++i)
    ts.emplace_back([&] {
      Client c(port);
      if (!c.ok) refused++;
    });
  EXPECT_TRUE(wait_for([&] { return daemon.connectionsWaiting() == kWaiting; }));
  // A wait that has lasted its time ends when a connection next comes or
  // goes: keep coming until all have ended.
  EXPECT_TRUE(wait_for([&] {
    CvSocket poke(AF_INET, SOCK_STREAM);
    poke.connect("127.0.0.1", port, 5000);
    return refused.load() == kWaiting;
  }));
  for (auto& t : ts) t.join();
  EXPECT_EQ(first.echo(1), 2) << "the connection being served is not harmed";
  std::string text = log.text();
  size_t at = text.find("closing a connection from 127.0.0.1: it waited ");
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("closing a connection", at + 1), std::string::npos) << "the closings flood the log:\n" << text;
}

namespace {
// Connects, writes the preamble, says so in sent, then pings 41: the
// answer (42), or -1.
int ping_once_sent(int port, std::atomic<bool>& sent) {
  auto* sock = new CvSocket(AF_INET, SOCK_STREAM);
  CvStream st(sock);
  bool wrote = false;
  if (sock->connect("127.0.0.1", port, 30000) == 0) {
    sock->setTimeouts(30000, 30000);
    st.encode();
    wrote = writePreamble(st, CV_PROTOCOL_VERSION, "client.test");
  }
  sent = true;
  int v = 0, cmd = PingCmd, n = 41, ack = -1;
  string text("x");
  st.decode();
  if (!wrote || !st.route(v) || !st.skiprecord()) return -1;
  st.encode();
  if (!st.route(cmd) || !st.route(n) || !st.route(text) || !st.endofrecord(1)) return -1;
  st.decode();
  return st.route(ack) && st.skiprecord() ? ack : -1;
}

}  // namespace

TEST_F(NetFixture, PeersThatSaySomethingGoBeforeSilentOnes) {
  // The silent peers would keep a preamble slot this long.
  daemon.setPreambleTimeout(120000);
  daemon.setMaxConnections(4);
  std::vector<std::unique_ptr<CvSocket>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<CvSocket>(AF_INET, SOCK_STREAM));
    ASSERT_EQ(silent.back()->connect("127.0.0.1", port, 5000), 0);
  }
  ASSERT_TRUE(wait_for([&] { return daemon.connectionsWaiting() == 2; }));
  std::atomic<int> answer{0};
  std::atomic<bool> sent{false};
  std::thread speaker([&] { answer = ping_once_sent(port, sent); });
  // Its preamble is on its way before a slot frees.
  EXPECT_TRUE(wait_for([&] { return sent.load() && daemon.connectionsWaiting() == 3; }));
  // The first silent peer goes: the slot it frees is the speaker's, though
  // two silent peers came before it.
  silent.front().reset();
  speaker.join();
  EXPECT_EQ(answer.load(), 42);
  EXPECT_TRUE(wait_for([&] { return daemon.connectionsWaiting() == 1; })) << "the next silent one is taken up";
}

namespace {
// A connection from the given loopback address that sends the first byte
// of a record mark and no more: a preamble trickled in, never whole.
int trickler(const char* from, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  unsigned char first = 0x80;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 || send(fd, &first, 1, 0) != 1) {
    close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

// Peers that trickle their preambles hold every preamble slot and one more
// waits before a well-behaved peer: the first slot that frees is the one
// whose whole preamble is in, not the trickler's that came first.
TEST_F(NetFixture, AWholePreambleGoesBeforeTrickledOnes) {
  daemon.setPreambleTimeout(120000);
  daemon.setQueueTimeout(120000);
  // Sixteen slots: four for peers not yet known, one per address.
  daemon.setMaxConnections(16);
  std::vector<int> fds;
  struct Closer {
    std::vector<int>& fds;
    ~Closer() {
      for (int fd : fds)
        if (fd >= 0) close(fd);
    }
  } closer{fds};
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    fds.push_back(trickler(from, port));
    ASSERT_GE(fds.back(), 0) << from;
  }
  ASSERT_TRUE(wait_for([&] { return daemon.connectionsActive() == 4; }));
  fds.push_back(trickler("127.0.0.2", port));
  ASSERT_GE(fds.back(), 0);
  ASSERT_TRUE(wait_for([&] { return daemon.connectionsWaiting() == 1; }));
  std::atomic<bool> sent{false};
  std::atomic<int> answer{0};
  std::thread speaker([&] { answer = ping_once_sent(port, sent); });
  EXPECT_TRUE(wait_for([&] { return sent.load() && daemon.connectionsWaiting() == 2; }));
  // The first trickler from 127.0.0.2 gives up its slot.
  close(fds.front());
  fds.front() = -1;
  speaker.join();
  EXPECT_EQ(answer.load(), 42);
}

namespace {
struct Who {
  int auth = -1;
  int uid = -3;
  std::string user;
};

Who ask_who(int port) {
  Who w;
  Client c(port);
  if (!c.ok) return w;
  c.s->encode();
  int cmd = GetMachineNameCmd;
  if (!c.s->route(cmd) || !c.s->endofrecord(1)) return w;
  c.s->decode();
  string user;
  if (c.s->route(w.auth) && c.s->route(w.uid) && c.s->route(user)) w.user = user.c_str();
  return w;
}
}  // namespace

TEST_F(NetFixture, PeerWithoutCredentialIsUnauthenticated) {
  setenv("CORVA_MUNGE_SOCKET", "/nonexistent/munge.socket", 1);
  PeerIdentity::setMungeSocket(nullptr);
  Who w = ask_who(port);
  unsetenv("CORVA_MUNGE_SOCKET");
  EXPECT_EQ(w.auth, 0);
  EXPECT_EQ(w.uid, -1);
}

class NetMungeTest : public NetFixture {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    NetFixture::SetUp();
  }
  void TearDown() override {
    NetFixture::TearDown();
    munge.stop();
  }
  MungeDaemon munge;
};

TEST_F(NetMungeTest, ClusterDaemonIsKnownByItsNameWithCountsAndVersion) {
  if (geteuid() != 0) GTEST_SKIP() << "cluster daemons are root or the product account";
  Client c(port);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.echo(1), 2);
  EXPECT_EQ(c.echo(2), 3);
  Machine* m = Machine::find_machine("client.test", 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->transactionCounter().getData(TransActionCounter::TOTAL_IN_TRANSACTIONS), 2);
  EXPECT_EQ(m->getLastKnownVersion(), CV_PROTOCOL_VERSION);
  m->rel_ref(nullptr);
  Machine::clearRegistry();
}

TEST_F(NetMungeTest, TransactionsSeeTheAuthenticatedSender) {
  Who w = ask_who(port);
  EXPECT_EQ(w.auth, 1);
  EXPECT_EQ(w.uid, static_cast<int>(geteuid()));
  passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(w.user, pw->pw_name);
}

TEST_F(NetMungeTest, TransactionFromANonRootUserSeesThatUser) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  passwd* pw = getpwnam("nobody");
  ASSERT_NE(pw, nullptr);
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    Who w = ask_who(port);
    std::string line = std::to_string(w.auth) + " " + std::to_string(w.uid) + " " + w.user;
    ssize_t n = write(fds[1], line.data(), line.size());
    _exit(n > 0 ? 0 : 3);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_TRUE(wait_child(child, &status)) << "the child did not end in time";
  char buf[256] = {0};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf), "1 " + std::to_string(uid) + " nobody");
}

namespace {
class SingleDaemon : public CvSingleNetProcess {
 public:
  void initialize(int argc, char** argv) override {
    CvSingleNetProcess::initialize(argc, argv);
    commandTable->initCmd(PingCmd, "Ping", CommandDriver<EchoIn>::run);
  }
};
}  // namespace

TEST(SingleNetProcessTest, ConnectionsAreServedOneAtATime) {
  Thread::initialize();
  SingleDaemon d;
  d.initialize(0, nullptr);
  int port = d.openStreamListener(0, "127.0.0.1");
  ASSERT_GT(port, 0);
  auto first = std::make_unique<Client>(port);
  ASSERT_TRUE(first->ok);
  std::atomic<int> answer{0};
  std::thread second([&] {
    Client c(port);
    answer = c.ok ? c.echo(9) : -1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(answer.load(), 0);  // waits behind the first connection
  EXPECT_EQ(first->echo(1), 2);
  first.reset();
  second.join();
  EXPECT_EQ(answer.load(), 10);
  d.closeListeners();
  d.stopConnections(10000);
}

namespace {
// A local cluster stanza naming this test's daemon for the managers it lists.
struct ClusterFixture : NetFixture {
  void SetUp() override {
    NetFixture::SetUp();
    cluster = CvCluster::createNew();
    cluster->get_ref("test");
    CvConfig::set_this_cluster(cluster);
  }
  void TearDown() override {
    CvConfig::set_this_cluster(nullptr);
    cluster->rel_ref("test");
    NetFixture::TearDown();
  }
  void name(CV_Specification list, const char* host) {
    Vector<string> v;
    if (host) v.insert(string(host));
    cluster->set_strings(list, v);
  }
  CvCluster* cluster = nullptr;
};
}  // namespace

TEST_F(ClusterFixture, ManagerQueuesReachTheManagersTheConfigurationNames) {
  std::vector<int> answers;
  std::mutex lock;
  TestDaemon sender;
  // Nothing configured: nothing is queued and the transaction stays ours.
  sender.init_queues();
  auto* t = new EchoOut(1, &answers, &lock);
  t->get_ref(nullptr);
  EXPECT_EQ(sender.queueNegotiator(t), 0);
  EXPECT_EQ(sender.queueResourceManager(t), 0);
  t->rel_ref(nullptr);

  name(CV_VarCentralManagerList, "127.0.0.1");
  name(CV_VarResourceManagerList, "127.0.0.1");
  cluster->set_int(CV_VarCentralManagerStreamPort, port);
  cluster->set_int(CV_VarResourceManagerStreamPort, port);
  cluster->set_int(CV_VarMasterStreamPort, 0);
  sender.init_queues();
  EXPECT_EQ(sender.queueNegotiator(new EchoOut(10, &answers, &lock)), 1);
  EXPECT_EQ(sender.queueCollector(new EchoOut(20, &answers, &lock)), 1);
  EXPECT_EQ(sender.queueResourceManager(new EchoOut(30, &answers, &lock)), 1);
  auto* none = new EchoOut(40, &answers, &lock);
  none->get_ref(nullptr);
  EXPECT_EQ(sender.queueStreamMaster(none), 0) << "master port 0 names no master";
  none->rel_ref(nullptr);
  EXPECT_TRUE(wait_for([&] {
    std::lock_guard<std::mutex> g(lock);
    return answers.size() == 3;
  }));
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<int>{11, 21, 31}));
  sender.managerQueues().shutdown();
}

TEST_F(ClusterFixture, CentralManagerMovesOnResetAndStaysWhileListed) {
  Vector<string> cms;
  cms.insert(string("cm1"));
  cms.insert(string("cm2"));
  cluster->set_strings(CV_VarCentralManagerList, cms);
  ManagerQueues q;
  q.configure(cluster);
  EXPECT_EQ(q.centralManager(), string("cm1"));
  q.resetCentralManager(string("cm2"));
  q.configure(cluster);
  EXPECT_EQ(q.centralManager(), string("cm2")) << "a reconfiguration keeps the active one while it is listed";
  name(CV_VarCentralManagerList, "cm3");
  q.configure(cluster);
  EXPECT_EQ(q.centralManager(), string("cm3"));
  q.shutdown();
  auto* t = new EchoOut(1, nullptr, nullptr);
  t->get_ref(nullptr);
  EXPECT_EQ(q.queueCentralManager(t), 0) << "a shut-down set queues nothing";
  t->rel_ref(nullptr);
}

// The switch calls of a process told of a new manager: each re-points its
// manager's queue, a reconfiguration keeps it while its list holds it, and
// what is queued goes to the new host.
TEST_F(ClusterFixture, SwitchCallsRepointTheManagersQueues) {
  struct Case {
    const char* what;
    CV_Specification list;
    CV_Specification port;
    void (CvNetProcess::*change)(string);
    string (ManagerQueues::*current)();
    int (CvNetProcess::*queue)(OutboundTransAction*);
  } cases[] = {
      {"central manager", CV_VarCentralManagerList, CV_VarCentralManagerStreamPort, &CvNetProcess::cmChange,
       &ManagerQueues::centralManager, &CvNetProcess::queueNegotiator},
      {"resource manager", CV_VarResourceManagerList, CV_VarResourceManagerStreamPort,
       &CvNetProcess::resdChange, &ManagerQueues::resourceManager, &CvNetProcess::queueResourceManager},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vector<string> hosts;
    hosts.insert(string("192.0.2.1"));
    hosts.insert(string("127.0.0.1"));
    cluster->set_strings(c.list, hosts);
    cluster->set_int(c.port, port);
    TestDaemon d;
    d.init_queues();
    EXPECT_EQ((d.managerQueues().*c.current)(), string("192.0.2.1"));
    (d.*c.change)(string("127.0.0.1"));
    EXPECT_EQ((d.managerQueues().*c.current)(), string("127.0.0.1"));
    d.init_queues();
    EXPECT_EQ((d.managerQueues().*c.current)(), string("127.0.0.1")) << "kept while listed";
    std::vector<int> answers;
    std::mutex lock;
    EXPECT_EQ((d.*c.queue)(new EchoOut(5, &answers, &lock)), 1);
    EXPECT_TRUE(wait_for([&] {
      std::lock_guard<std::mutex> g(lock);
      return answers.size() == 1;
    }));
    name(c.list, "192.0.2.3");
    d.init_queues();
    EXPECT_EQ((d.managerQueues().*c.current)(), string("192.0.2.3")) << "dropped from the list";
    d.managerQueues().shutdown();
    name(c.list, nullptr);
  }
  TestDaemon d;
  EXPECT_EQ(d.regionalManagerName(), string());
  d.regmgrChange(string("rm7"));
  EXPECT_EQ(d.regionalManagerName(), string("rm7")) << "the region manager is only recorded";
}

TEST_F(ClusterFixture, CommunicationDirectoryIsFixedByItsFirstAnswer) {
  cluster->set_string(CV_VarCommDirectory, string("/var/corva/comm"));
  TestDaemon d;
  EXPECT_EQ(d.commDirectory(), string("/var/corva/comm"));
  cluster->set_string(CV_VarCommDirectory, string("/elsewhere"));
  EXPECT_EQ(d.commDirectory(), string("/var/corva/comm"));
}
