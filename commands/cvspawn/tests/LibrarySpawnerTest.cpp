// The spawner's real requests, through the configuration and the framework's
// queue, to a stand-in execution daemon on a loopback port that the
// configuration names as the startd port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "LibrarySpawner.h"
#include "config/CvConfig.h"
#include "config/CvMachineGroup.h"
#include "config/CvMasterConfig.h"
#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "thread/FileDesc.h"
#include "util/String.h"
#include "util/testing/TempDir.h"

namespace {

// One connection: the preamble, the request record, then (from a fresh
// stream, as the step's starter) the answers it is given.
class FakeStartd {
 public:
  // answers: the starter's ints, each its own record; task_answer >= -100
  // adds the task conversation (command record read, raw answer, output).
  FakeStartd(int first, int task_answer, std::string output)
      : first_(first), task_answer_(task_answer), output_(std::move(output)) {
    if (listener_.listen(0, 4, "127.0.0.1") == 0) port_ = listener_.localPort();
    if (port_ > 0) thread_ = std::thread([this] { serve(); });
  }
  ~FakeStartd() { join(); }
  int port() const { return port_; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  int command = -1;
  std::string step_id;
  std::string task;

 private:
  void serve() {
    pollfd p{listener_.fd(), POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) return;
    CvSocket* conn = listener_.accept();
    if (!conn) return;
    conn->setTimeouts(30000, 30000);
    int raw = dup(conn->fd());
    {
      CvStream daemon(conn);
      daemon.decode();
      PeerIdentity id;
      int version = CV_PROTOCOL_VERSION;
      string sid;
      bool ok = readPreamble(daemon, *conn, id) && (daemon.encode(), daemon.route(version)) &&
                daemon.endofrecord(1) && (daemon.decode(), daemon.route(command)) && daemon.route(sid) &&
                daemon.skiprecord();
      if (!ok) {
        close(raw);
        return;
      }
      step_id = sid.c_str();
    }
    CvStream starter(new FileDesc(raw));
    starter.encode();
    if (!starter.route(first_) || !starter.endofrecord(1) || task_answer_ < -100 || first_ < 0)
      return drain(raw);
    starter.decode();
    string t;
    int io = 0;
    if (!starter.route(t) || !starter.route(io) || !starter.skiprecord()) return;
    task = t.c_str();
    uint32_t words[2] = {htonl(0x80000004u), htonl(static_cast<uint32_t>(task_answer_))};
    std::string out(reinterpret_cast<const char*>(words), sizeof words);
    out += output_;
    if (::write(raw, out.data(), out.size()) < 0) return;
  }
  // Reads what the sender still writes (its end mark) until it closes.
  void drain(int fd) {
    char buf[64];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 30000) == 1 && ::read(fd, buf, sizeof buf) > 0) {
    }
  }

  int first_;
  int task_answer_;
  std::string output_;
  CvSocket listener_{AF_INET, SOCK_STREAM};
  int port_ = -1;
  std::thread thread_;
};

class LibrarySpawnerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CvConfig::initialize();
    CvMachineGroup::initialize();
    Machine::clearRegistry();
    CvConfig::global_config_count = 0;
    unsetenv(CvMasterConfig::kPathVariable);
  }
  void configure(int startd_port) {
    ASSERT_FALSE(dir_.path().empty());
    std::string cluster = write("cluster.cfg", "STARTD_STREAM_PORT = " + std::to_string(startd_port) + "\n");
    std::string master = write("Corva.cfg", "CorvaConfig = " + cluster + "\n");
    setenv(CvMasterConfig::kPathVariable, master.c_str(), 1);
  }
  std::string write(const char* name, const std::string& text) {
    std::string path = dir_.file(name);
    FILE* f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    return path;
  }
  TempDir dir_;
};

TEST_F(LibrarySpawnerTest, TheSshdRequestAnswersTheStartersPort) {
  for (int answer : {40001, -8}) {
    SCOPED_TRACE(answer);
    FakeStartd peer(answer, -1000, "");
    ASSERT_GT(peer.port(), 0);
    configure(peer.port());
    LibrarySpawner s;
    EXPECT_EQ(s.sshd("127.0.0.1", "node1.7.0"), answer);
    peer.join();
    EXPECT_EQ(peer.command, SpawnSSHDCmd);
    EXPECT_EQ(peer.step_id, "node1.7.0");
    TearDown();
  }
}

TEST_F(LibrarySpawnerTest, TheSshdRequestIsCheckedBeforeItIsSent) {
  configure(1);
  EXPECT_EQ(spawn_sshd("127.0.0.1", nullptr), -1);
  EXPECT_EQ(spawn_sshd("127.0.0.1", ""), -1);
  EXPECT_EQ(spawn_sshd(nullptr, "node1.7.0"), -3);
  setenv(CvMasterConfig::kPathVariable, dir_.file("missing.cfg").c_str(), 1);
  CvConfig::initialize();
  EXPECT_EQ(spawn_sshd("127.0.0.1", "node1.7.0"), -5);
}

TEST_F(LibrarySpawnerTest, ATaskStartsOnTheConfiguredPortAndItsOutputFollows) {
  FakeStartd peer(0, 0, "rank output\n");
  ASSERT_GT(peer.port(), 0);
  configure(peer.port());
  LibrarySpawner s;
  int fd = s.task("127.0.0.1", "node1.7.0", "hostname ", 1);
  ASSERT_GT(fd, 2);
  std::string got;
  char buf[64];
  pollfd p{fd, POLLIN, 0};
  ssize_t n;
  while (poll(&p, 1, 30000) == 1 && (n = ::read(fd, buf, sizeof buf)) > 0)
    got.append(buf, static_cast<size_t>(n));
  close(fd);
  peer.join();
  EXPECT_EQ(got, "rank output\n");
  EXPECT_EQ(peer.command, SpawnMpichParallelTaskCmd);
  EXPECT_EQ(peer.task, "hostname ");
}

}  // namespace
