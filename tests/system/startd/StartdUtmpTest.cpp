// A node without a utmp file (a container, a minimal install): the daemon
// says so once, not at every evaluation, and counts no console activity.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/system/startd/StartdFixture.h"

namespace {
using namespace startd_test;

class StartdUtmp : public StartdProgram {
 protected:
  void TearDown() override {
    show_logs_on_failure();
    StartdProgram::TearDown();
    unsetenv("CV_STARTD_PROC_ROOT");
  }
};

TEST_F(StartdUtmp, AMissingUtmpFileIsLoggedOnceOverManyPasses) {
  // The kernel's files as they are, but no var/run/utmp below the root.
  std::string root = dir.file("root");
  mkdir(root.c_str(), 0755);
  ASSERT_EQ(symlink("/proc", (root + "/proc").c_str()), 0);
  ASSERT_EQ(symlink("/dev", (root + "/dev").c_str()), 0);
  ASSERT_EQ(symlink("/sys", (root + "/sys").c_str()), 0);
  setenv("CV_STARTD_PROC_ROOT", root.c_str(), 1);
  configure("POLLING_FREQUENCY = 1\nPOLLS_PER_UPDATE = 1\n");
  start();
  ASSERT_TRUE(running()) << read_file(log());
  // Each pass prepares a machine record; four of them read the idle time.
  ASSERT_TRUE(eventually(
      [&] { return count_lines(read_file(log()), "SEND_CONTEXT: Preparing machine context buffer") >= 4; },
      60000));
  std::string text = read_file(log());
  EXPECT_EQ(count_lines(text, "fopen failure of /var/run/utmp\n"), 1);
  EXPECT_EQ(count_lines(text, "Cannot calculate user idle time\n"), 1);
  EXPECT_EQ(kill(pid, 0), 0);
}

}  // namespace
