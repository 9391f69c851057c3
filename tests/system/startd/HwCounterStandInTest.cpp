// The hardware-counter stand-in (cvhwctr) on its own: it runs the program,
// passes its exit status on and writes the counter file only once the
// program's end was collected.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "util/testing/TempDir.h"

namespace {

constexpr auto kBound = std::chrono::seconds(60);

// Starts cvhwctr with the arguments, SIGCHLD ignored when asked (an
// ignored disposition survives the exec); its wait status, or -1 when it had
// not ended within the bound (it is then killed and reaped).
int run_stand_in(const std::vector<std::string>& args, bool ignore_sigchld) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGCHLD, ignore_sigchld ? SIG_IGN : SIG_DFL);
    execv(argv[0], argv.data());
    _exit(126);
  }
  if (pid < 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(HwCounterStandIn, ExitStatusAndCounterFile) {
  TempDir dir("hwctr");
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    const char* name;
    std::vector<std::string> program;
    bool ignore_sigchld;
    int exit_status;
    bool file;
  } cases[] = {
      {"program exits 0", {"/bin/true"}, false, 0, true},
      {"program exits 3", {"/bin/sh", "-c", "exit 3"}, false, 3, true},
      // Its end cannot be collected: the stand-in used to spin on waitpid
      // for ever; now it gives up with 127 and writes no file.
      {"end cannot be collected", {"/bin/true"}, true, 127, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir.path() + "/counters." + std::to_string(n++);
    std::vector<std::string> args = {CVR_CVHWCTR_BIN, "-g", "MEM", "-c", "0", "-o", file};
    args.insert(args.end(), c.program.begin(), c.program.end());
    int status = run_stand_in(args, c.ignore_sigchld);
    ASSERT_NE(status, -1) << "the stand-in did not end";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_status);
    struct stat st;
    EXPECT_EQ(stat(file.c_str(), &st) == 0, c.file);
  }
}

}  // namespace
