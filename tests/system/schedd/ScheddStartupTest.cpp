// The scheduling daemon as a running program: start-up, the resets and the
// machine records to its managers, reconfiguration and shutdown, with the
// central manager and the resource manager played by peers in this process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/system/ManagerPeer.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/TempDir.h"

namespace {

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

class ScheddProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    ASSERT_FALSE(dir.path().empty());
    cm_port = cm.start();
    rm_port = rm.start();
    ASSERT_GT(cm_port, 0);
    ASSERT_GT(rm_port, 0);
    write_file(dir.file("Corva.cfg"), "CorvaConfig = " + dir.file("cluster.cfg") + "\n");
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      wait_child(pid, nullptr, 10000);
    }
  }
  // The cluster configuration; cm_port_override replaces the central
  // manager's port (a port nobody listens on, say).
  void configure(int interval, const std::string& spool, int cm_port_override = 0) {
    std::string cfg = "SCHEDD_STREAM_PORT = " + std::to_string(free_port()) + "\n" +
                      "SCHEDD_STATUS_PORT = " + std::to_string(free_port()) + "\n" +
                      "CENTRAL_MANAGER_LIST = 127.0.0.1\n" +
                      "CENTRAL_MANAGER_STREAM_PORT = " + std::to_string(cm_port_override ? cm_port_override : cm_port) +
                      "\n" + "RESOURCE_MANAGER_LIST = 127.0.0.1\n" +
                      "RESOURCE_MANAGER_STREAM_PORT = " + std::to_string(rm_port) + "\n" +
                      "MASTER_STREAM_PORT = 0\n" + "SCHEDD_INTERVAL = " + std::to_string(interval) + "\n" +
                      "SPOOL = " + spool + "\n" + "SCHEDD_LOG = " + log() + "\n" +
                      "SCHEDD_DEBUG = D_TRANSACTION D_FULLDEBUG\n";
    write_file(dir.file("cluster.cfg"), cfg);
  }
  std::string log() const { return dir.file("schedd.log"); }
  void start() {
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
      std::string comm = dir.path();
      execl(CVR_SCHEDD_BIN, "Corva_schedd", "-f", "-c", comm.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  bool log_has(const std::string& text, int ms = 15000) {
    for (int i = 0; i < ms / 20; ++i) {
      if (read_file(log()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return read_file(log()).find(text) != std::string::npos;
  }
  // The daemon's exit status, or -1 when it did not end in time.
  int stop_with(int sig) {
    kill(pid, sig);
    int status = 0;
    if (!wait_child(pid, &status, 30000)) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  TempDir dir{"scheddsys"};
  ManagerPeer cm{ManagerPeer::kCentralManager};
  ManagerPeer rm{ManagerPeer::kResourceManager};
  int cm_port = 0;
  int rm_port = 0;
  pid_t pid = -1;
};

auto count_of = [](int command, int n) {
  return [=](const std::vector<int>& got) {
    int c = 0;
    for (int g : got) c += g == command;
    return c >= n;
  };
};

TEST_F(ScheddProgram, StartsResetsItsManagersReportsEveryIntervalAndShutsDownInOrder) {
  configure(1, dir.file("spool"));
  start();
  ASSERT_TRUE(log_has("**          CORVA_SCHEDD STARTING UP          **"));
  ASSERT_TRUE(cm.waitFor(count_of(ScheddResetCmd, 1), 15000));
  ASSERT_TRUE(rm.waitFor(count_of(ScheddResetCmd, 1), 15000));
  char key_line[64];
  snprintf(key_line, sizeof key_line, "Setting job key range to %08x", ManagerPeer::kKeyBase);
  EXPECT_TRUE(log_has(key_line));
  // A one-second interval: machine records keep coming to both managers.
  EXPECT_TRUE(cm.waitFor(count_of(ScheddInfoTransaction, 2), 15000));
  EXPECT_TRUE(rm.waitFor(count_of(ScheddInfoTransaction, 2), 15000));
  struct stat st;
  EXPECT_EQ(stat((dir.file("spool") + "/cvr_spool.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  // A reread picks up the new interval.
  configure(7, dir.file("spool"));
  kill(pid, SIGHUP);
  EXPECT_TRUE(log_has("SIGHUP occurred. Rereading configuration files."));
  EXPECT_TRUE(log_has("init_wakeup_timers: Set SCHEDD_INTERVAL to 7."));

  EXPECT_EQ(stop_with(SIGTERM), 0);
  EXPECT_TRUE(log_has("Shutdown completed. Exiting now.", 1000));
  EXPECT_EQ(cm.count(ScheddShutdownCmd), 1);
  EXPECT_EQ(rm.count(ScheddShutdownCmd), 1);
}

TEST_F(ScheddProgram, ShutsDownCleanlyWhenNoCentralManagerListens) {
  configure(0, dir.file("spool"), free_port());
  start();
  ASSERT_TRUE(log_has("init_wakeup_timers: Using default SCHEDD_INTERVAL 120."));
  ASSERT_TRUE(rm.waitFor(count_of(ScheddResetCmd, 1), 15000));
  EXPECT_EQ(stop_with(SIGTERM), 0);
  EXPECT_TRUE(log_has("Shutdown completed. Exiting now.", 1000));
  EXPECT_EQ(rm.count(ScheddShutdownCmd), 1);
}

TEST_F(ScheddProgram, AnUnusableSpoolEndsTheDaemonWithItsStatus) {
  // The spool path names a plain file.
  write_file(dir.file("notadir"), "x");
  configure(1, dir.file("notadir"));
  start();
  int status = 0;
  ASSERT_TRUE(wait_child(pid, &status, 30000));
  pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 28);
  EXPECT_TRUE(log_has("SPOOL ERROR: failed to read reservation data from spool", 1000));
}

}  // namespace
