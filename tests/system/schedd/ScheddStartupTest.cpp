// The scheduling daemon as a running program: start-up, the resets and the
// machine records to its managers, reconfiguration and shutdown, with the
// central manager and the resource manager played by peers in this process.
#include "tests/system/common/ScheddProgram.h"

namespace {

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
  // The notices were sent before the exit; their peers may still be
  // recording them.
  EXPECT_TRUE(cm.waitFor(count_of(ScheddShutdownCmd, 1), 15000));
  EXPECT_TRUE(rm.waitFor(count_of(ScheddShutdownCmd, 1), 15000));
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
  EXPECT_TRUE(rm.waitFor(count_of(ScheddShutdownCmd, 1), 15000));
  EXPECT_EQ(rm.count(ScheddShutdownCmd), 1);
}

// A port that another program took after it was chosen: the daemon says so
// and ends, and the fixture starts it again on a new port. The other program
// answers connections on the port, so these are no sign that the daemon is
// up.
TEST_F(ScheddProgram, APortTakenMeanwhileIsReplacedAndTheDaemonStartsAgain) {
  configure(1, dir.file("spool"));
  int taken = status_port;
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A connection of an earlier test on the port may linger in TIME_WAIT:
  // the daemons bind through it, and so must the holder.
  int one = 1;
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(taken));
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  start();
  close(holder);
  EXPECT_NE(status_port, taken);
  EXPECT_NE(read_file(dir.file("cluster.cfg")).find("SCHEDD_STATUS_PORT = " + std::to_string(status_port) + "\n"),
            std::string::npos);
  EXPECT_TRUE(listens(pid, schedd_port) && listens(pid, status_port));
  EXPECT_TRUE(rm.waitFor(count_of(ScheddResetCmd, 1), 15000));
  EXPECT_EQ(stop_with(SIGTERM), 0);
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
