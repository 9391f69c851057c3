// The task request of the remote shell against a stand-in for the execution
// daemon and the step's starter on a loopback port: the daemon reads the
// request record through its own stream and then hands the connection on,
// so the starter's part reads and writes through a fresh stream, as after a
// descriptor pass.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "api/query/SpawnApi.h"
#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "thread/FileDesc.h"
#include "util/String.h"

namespace {

struct PeerPlay {
  bool close_before_ack = false;
  int first = 0;       // the starter's first int
  int answer = 0;      // the final answer
  std::string behind;  // raw bytes written right behind the answer
};

struct PeerSaw {
  int command = -1;
  std::string step_id;
  bool got_pid = false;
  int pid = -1;
  std::string task;
  int io_flag = -1;
  bool request_read = false;
  bool command_read = false;
};

class FakeStartd {
 public:
  explicit FakeStartd(PeerPlay play) : play_(std::move(play)) {
    ok_ = listener_.listen(0, 4, "127.0.0.1") == 0;
    port_ = listener_.localPort();
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~FakeStartd() {
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_ && port_ > 0; }
  int port() const { return port_; }
  // Valid once the client's call has returned and join() ran.
  const PeerSaw& saw() {
    if (thread_.joinable()) thread_.join();
    return saw_;
  }

 private:
  void serve() {
    pollfd p{listener_.fd(), POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) return;
    CvSocket* conn = listener_.accept();
    if (!conn) return;
    conn->setTimeouts(30000, 30000);
    int raw = dup(conn->fd());
    {
      CvStream daemon(conn);  // owns conn
      daemon.decode();
      PeerIdentity id;
      if (!readPreamble(daemon, *conn, id)) return close_raw(raw);
      daemon.encode();
      int version = CV_PROTOCOL_VERSION;
      if (!daemon.route(version) || !daemon.endofrecord(1)) return close_raw(raw);
      daemon.decode();
      string sid;
      if (!daemon.route(saw_.command) || !daemon.route(sid) || !daemon.skiprecord()) return close_raw(raw);
      saw_.step_id = sid.c_str();
      saw_.request_read = true;
    }
    if (play_.close_before_ack) return close_raw(raw);
    CvStream starter(new FileDesc(raw));
    starter.encode();
    if (!starter.route(play_.first) || !starter.endofrecord(1)) return;
    if (play_.first < 0) return;
    starter.decode();
    if (play_.first == 1) {
      if (!starter.route(saw_.pid)) return;
      saw_.got_pid = true;
    }
    string task;
    if (!starter.route(task) || !starter.route(saw_.io_flag) || !starter.skiprecord()) return;
    saw_.task = task.c_str();
    saw_.command_read = true;
    // The answer and the task's first bytes leave in one write.
    uint32_t words[2] = {htonl(0x80000004u), htonl(static_cast<uint32_t>(play_.answer))};
    std::string out(reinterpret_cast<const char*>(words), sizeof words);
    out += play_.behind;
    ssize_t w = ::write(raw, out.data(), out.size());
    (void)w;
  }
  void close_raw(int fd) {
    if (fd >= 0) ::close(fd);
  }

  PeerPlay play_;
  PeerSaw saw_;
  CvSocket listener_{AF_INET, SOCK_STREAM};
  bool ok_ = false;
  int port_ = -1;
  std::thread thread_;
};

std::string read_to_end(int fd) {
  std::string got;
  char buf[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(SpawnApiTest, TheTaskRequestFollowsTheStartersAnswers) {
  struct Case {
    const char* name;
    PeerPlay play;
    int io_flag;
    int expect;  // 1: a descriptor
    bool pid_sent;
    std::string output;
  };
  const Case cases[] = {
      {"step unknown or not the caller's", {false, -8, 0, ""}, 0, -8, false, ""},
      {"step terminated", {false, -9, 0, ""}, 0, -9, false, ""},
      {"master node: the manager pid goes first", {false, 1, -7, ""}, 1, -7, true, ""},
      {"other node: no manager pid", {false, 0, -7, ""}, 0, -7, false, ""},
      {"started, output right behind the answer", {false, 0, 0, "hello"}, 1, 1, false, "hello"},
      {"master node started", {false, 1, 0, "x\ny\n"}, 1, 1, true, "x\ny\n"},
      {"closed before the first answer", {true, 0, 0, ""}, 0, -2, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStartd peer(c.play);
    ASSERT_TRUE(peer.ok());
    int rc = cv_spawn_mpich_task_at("127.0.0.1", peer.port(), "node1.7.0", "echo 'a b' ", c.io_flag);
    std::string output;
    if (rc > 0) {
      EXPECT_GT(rc, 2);
      output = read_to_end(rc);
      ::close(rc);
    }
    const PeerSaw& saw = peer.saw();
    EXPECT_EQ(c.expect == 1 ? rc > 0 : rc == c.expect, true) << rc;
    EXPECT_EQ(output, c.output);
    EXPECT_TRUE(saw.request_read);
    EXPECT_EQ(saw.command, SpawnMpichParallelTaskCmd);
    EXPECT_EQ(saw.step_id, "node1.7.0");
    EXPECT_EQ(saw.got_pid, c.pid_sent);
    if (c.pid_sent) {
      EXPECT_EQ(saw.pid, static_cast<int>(getppid()));
    }
    bool commanded = !c.play.close_before_ack && c.play.first >= 0;
    EXPECT_EQ(saw.command_read, commanded);
    if (commanded) {
      EXPECT_EQ(saw.task, "echo 'a b' ");
      EXPECT_EQ(saw.io_flag, c.io_flag);
    }
  }
}

TEST(SpawnApiTest, AHostThatRefusesTheConnectionIsACommunicationError) {
  // Bound but not listening, and kept so for the whole test: the port
  // refuses every connection and nobody else can take it meanwhile.
  CvSocket probe(AF_INET, SOCK_STREAM);
  ASSERT_EQ(probe.bind("127.0.0.1", 0), 0);
  int port = probe.localPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(cv_spawn_mpich_task_at("127.0.0.1", port, "node1.7.0", "true ", 0), -2);
}

TEST(SpawnApiTest, MissingArgumentsAreRefusedWithoutAConnection) {
  EXPECT_EQ(cv_spawn_mpich_task_at(nullptr, 1, "s", "c", 0), -1);
  EXPECT_EQ(cv_spawn_mpich_task_at("127.0.0.1", 1, nullptr, "c", 0), -1);
  EXPECT_EQ(cv_spawn_mpich_task_at("127.0.0.1", 1, "s", nullptr, 0), -1);
}

}  // namespace
