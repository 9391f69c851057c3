// The listener of an interactive job's step notices, against a stand-in
// scheduling daemon on loopback: a cluster daemon's notices are read up to
// the step and acknowledged; any other peer is not heard.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "StepNotices.h"
#include "fwork/AllCommands.h"
#include "fwork/tests/MungeFixture.h"
#include "job/Step.h"
#include "job/tests/JobTestSupport.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/ProtocolVersion.h"
#include "util/String.h"

namespace {

// Sends one notice of step (its state as given) as the daemon's queue does;
// the listener's acknowledgement, or -1 when none came.
int send_notice(int port, const char* job_id, Step* step) {
  auto* sock = new CvSocket(AF_INET, SOCK_STREAM);
  if (sock->connect("127.0.0.1", port, 10000) < 0) {
    delete sock;
    return -1;
  }
  sock->setTimeouts(30000, 30000);
  CvStream s(sock);
  s.encode();
  if (!writePreamble(s, CV_PROTOCOL_VERSION, "127.0.0.1")) return -1;
  s.decode();
  int version = -1;
  if (!s.route(version) || !s.skiprecord()) return -1;
  s.encode();
  int cmd = APIEventCmd;
  string job(job_id), sid = step->id();
  Element* e = step;
  if (!s.route(cmd) || !s.route(job) || !s.route(sid) || !s.route(e) || !s.endofrecord(1)) return -1;
  s.decode();
  int ack = -1;
  if (!s.route(ack) || !s.skiprecord()) return -1;
  return ack;
}

// One notice of step sent from a daemon's thread while the listener waits
// for it (at most ms): whether it came, what it said, and the daemon's ack.
struct Delivery {
  bool got = false;
  StepNotice n;
  int ack = -1;
  std::string why;
};
Delivery deliver(StepNoticeListener& listener, Step* step, int ms = 30000) {
  Delivery d;
  std::thread daemon([&] { d.ack = send_notice(listener.port(), "h1.3", step); });
  d.got = listener.next(d.n, ms, d.why);
  daemon.join();
  return d;
}

class StepNoticesTest : public MungeFixture {};

TEST_F(StepNoticesTest, ADaemonsNoticeNamesTheStepsStateAndNodes) {
  StepNoticeListener listener;
  std::string why;
  ASSERT_TRUE(listener.open(why)) << why;
  Step* step = jobtest::make_step("h1.3.1", 1, 1, 2);
  Delivery d = deliver(listener, step);
  release_element(step);
  ASSERT_TRUE(d.got) << d.why;
  EXPECT_EQ(d.ack, 1);
  EXPECT_EQ(d.n.job_id, "h1.3");
  EXPECT_EQ(d.n.step_id, "h1.3.1");
  EXPECT_EQ(d.n.state, static_cast<int>(Step::STATE_RUNNING));
  ASSERT_EQ(d.n.nodes.size(), 2u);
  EXPECT_EQ(d.n.nodes[0].host, "m0");
  EXPECT_EQ(d.n.nodes[0].task_ids, (std::vector<int>{10000, 10010}));
  EXPECT_EQ(d.n.nodes[1].host, "m1");
  EXPECT_EQ(d.n.nodes[1].task_ids, (std::vector<int>{10001, 10011}));
}

// A step as the scheduler places an interactive parallel one: its master
// task's single instance has no task id (-1) and shares a node with parallel
// instances, or sits on a node of its own.
TEST_F(StepNoticesTest, AStepsMasterTaskInstanceIsNoTaskOfItsNode) {
  struct Case {
    const char* name;
    const char* master_host;
    std::vector<NodeTasks> nodes;
  };
  const Case cases[] = {
      {"the master instance shares the first node", "m0", {{"m0", {0, 1}}, {"m1", {2, 3}}}},
      {"the master instance is alone on its node", "m9", {{"m0", {0, 1}}, {"m1", {2, 3}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepNoticeListener listener;
    std::string why;
    ASSERT_TRUE(listener.open(why)) << why;
    Step* step = jobtest::make_step("h1.3.1", 1, 1, 0);
    ContextList<Node>::cursor_t nc = nullptr;
    Node* node = step->nodes().next(nc);
    ASSERT_NE(node, nullptr);
    Task* master = jobtest::make_task(1, Task::MASTER, 0);
    auto* mi = new TaskInstance;
    mi->machineName(string(c.master_host));
    master->addTaskInstance(mi);
    node->addTask(master);
    Task* tasks = jobtest::make_task(2, Task::PARALLEL, 0);
    for (int i = 0; i < 4; ++i) {
      auto* ti = new TaskInstance;
      ti->id(i);
      ti->machineName(string::format("m%d", i / 2));
      tasks->addTaskInstance(ti);
    }
    node->addTask(tasks);
    Delivery d = deliver(listener, step);
    release_element(step);
    ASSERT_TRUE(d.got) << d.why;
    EXPECT_EQ(d.ack, 1);
    ASSERT_EQ(d.n.nodes.size(), c.nodes.size());
    for (size_t k = 0; k < c.nodes.size(); ++k) {
      EXPECT_EQ(d.n.nodes[k].host, c.nodes[k].host) << k;
      EXPECT_EQ(d.n.nodes[k].task_ids, c.nodes[k].task_ids) << d.n.nodes[k].host;
    }
  }
}

// A raw connection to the listener that sends `bytes` and then nothing.
int stalled_peer(int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(StepNoticesTest, PeersThatConnectAndStallHoldBackNoDaemonsNotice) {
  struct Case {
    const char* name;
    int peers;
    std::string bytes;
  };
  const Case cases[] = {
      {"one silent peer", 1, ""},
      {"a peer that stops inside its preamble", 1, std::string("\x80\x00\x01\x00" "ab", 6)},
      {"more silent peers than are kept", 80, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepNoticeListener listener;
    std::string why;
    ASSERT_TRUE(listener.open(why)) << why;
    std::vector<int> fds;
    for (int i = 0; i < c.peers; ++i) {
      int fd = stalled_peer(listener.port(), c.bytes);
      ASSERT_GE(fd, 0) << strerror(errno);
      fds.push_back(fd);
    }
    Step* step = jobtest::make_step("h1.3.1", 1, 1, 1);
    // Far below the listener's read bound, which a stalled peer would
    // otherwise cost the daemon.
    Delivery d = deliver(listener, step, 15000);
    for (int fd : fds) close(fd);
    release_element(step);
    EXPECT_TRUE(d.got) << d.why;
    EXPECT_EQ(d.ack, 1);
    EXPECT_EQ(d.n.step_id, "h1.3.1");
  }
}

TEST_F(StepNoticesTest, AConnectionWithoutAThreadIsClosedAndTheListenerGoesOn) {
  // The first connection's thread cannot be started, as when the user is
  // at the limit of its processes.
  std::atomic<int> starts{0};
  StepNoticeListener listener([&starts](std::function<void()> f) {
    if (starts++ == 0) throw std::system_error(EAGAIN, std::generic_category(), "thread");
    return std::thread(std::move(f));
  });
  std::string why;
  ASSERT_TRUE(listener.open(why)) << why;
  int fd = stalled_peer(listener.port(), "");
  ASSERT_GE(fd, 0) << strerror(errno);
  pollfd p{fd, POLLIN, 0};
  char c = 0;
  bool closed = poll(&p, 1, 30000) == 1 && read(fd, &c, 1) == 0;
  close(fd);
  EXPECT_TRUE(closed);
  Step* step = jobtest::make_step("h1.3.1", 1, 1, 1);
  Delivery d = deliver(listener, step);
  release_element(step);
  EXPECT_TRUE(d.got) << d.why;
  EXPECT_EQ(d.ack, 1);
  EXPECT_EQ(starts.load(), 2);
}

TEST_F(StepNoticesTest, NoticesAreAnsweredWhileNoOneAsksForThem) {
  StepNoticeListener listener;
  std::string why;
  ASSERT_TRUE(listener.open(why)) << why;
  Step* first = jobtest::make_step("h1.3.1", 1, 1, 1);
  Step* second = jobtest::make_step("h1.3.2", 1, 1, 1);
  int acks[2] = {-1, -1};
  std::thread daemon([&] {
    acks[0] = send_notice(listener.port(), "h1.3", first);
    acks[1] = send_notice(listener.port(), "h1.3", second);
  });
  daemon.join();
  StepNotice a, b;
  EXPECT_TRUE(listener.next(a, 30000, why)) << why;
  EXPECT_TRUE(listener.next(b, 30000, why)) << why;
  release_element(first);
  release_element(second);
  EXPECT_EQ(acks[0], 1);
  EXPECT_EQ(acks[1], 1);
  EXPECT_EQ(a.step_id, "h1.3.1");
  EXPECT_EQ(b.step_id, "h1.3.2");
}

// A peer switched to another user sends one notice; the child's exit code
// is 1 when the listener acknowledged it, 0 when not, 2 when it could not
// switch.
pid_t notice_as(uid_t uid, gid_t gid, int port, Step* step) {
  fflush(nullptr);
  pid_t child = fork();
  if (child != 0) return child;
  if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
  _exit(send_notice(port, "h1.3", step) == 1 ? 1 : 0);
}

// The child's exit code, or -1 when it did not end within a bound (it is
// then killed and reaped).
int exit_of(pid_t child) {
  for (int i = 0; i < 600; ++i) {
    int st = 0;
    pid_t r = waitpid(child, &st, WNOHANG);
    if (r == child) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (r < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

TEST_F(StepNoticesTest, AnAuthenticatedUserIsHeardOnlyWhenItsAccountIsTheProducts) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  passwd* pw = getpwnam("nobody");
  ASSERT_NE(pw, nullptr) << "no 'nobody' account";
  struct Case {
    const char* name;
    const char* product_account;
    bool heard;
  };
  const Case cases[] = {
      {"an ordinary user", nullptr, false},
      {"the same user as the product account", "nobody", true},
  };
  const string product = PeerIdentity::productAccount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerIdentity::setProductAccount(c.product_account ? c.product_account : product.c_str());
    auto listener = std::make_unique<StepNoticeListener>();
    std::string why;
    ASSERT_TRUE(listener->open(why)) << why;
    Step* step = jobtest::make_step("h1.3.1", 1, 1, 1);
    pid_t child = notice_as(pw->pw_uid, pw->pw_gid, listener->port(), step);
    ASSERT_GT(child, 0);
    StepNotice n;
    bool got = listener->next(n, c.heard ? 30000 : 2000, why);
    // Closed, the listener ends a peer that is still waiting.
    listener.reset();
    int code = exit_of(child);
    release_element(step);
    EXPECT_EQ(got, c.heard) << why;
    EXPECT_EQ(code, c.heard ? 1 : 0);
  }
  PeerIdentity::setProductAccount(product.c_str());
}

TEST(StepNoticesNoCredentialTest, APeerThatIsNoClusterDaemonIsNotHeard) {
  // No MUNGE daemon at this socket: the preamble carries no credential.
  setenv("CORVA_MUNGE_SOCKET", "/nonexistent/munge.socket", 1);
  auto listener = std::make_unique<StepNoticeListener>();
  std::string why;
  ASSERT_TRUE(listener->open(why)) << why;
  Step* step = jobtest::make_step("h1.3.1", 1, 1, 1);
  int ack = 0;
  std::thread peer([&, port = listener->port()] { ack = send_notice(port, "h1.3", step); });
  StepNotice n;
  EXPECT_FALSE(listener->next(n, 2000, why));
  EXPECT_EQ(why, "no step notice came in time");
  // Closed, the listener ends a peer that is still waiting.
  listener.reset();
  peer.join();
  release_element(step);
  EXPECT_EQ(ack, -1);
  unsetenv("CORVA_MUNGE_SOCKET");
}

}  // namespace
