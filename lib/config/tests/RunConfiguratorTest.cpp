// The configurator run before a configuration read: stand-in programs
// (shell scripts) that end well, fail, die, never end or talk a lot; what
// the caller is answered, what it gets of their output and what is logged.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "config/CvConfig.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// One manager for the whole program: the signal thread may still look at it
// after a test has ended.
void install_manager() {
  static ProcessMgr* m = new ProcessMgr;
  ProcessQueuedInterrupt::process_manager = m;
}

class RunConfiguratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    install_manager();
    ASSERT_FALSE(dir.path().empty());
  }
  // A stand-in configurator named name with the script body.
  std::string program(const std::string& name, const std::string& body) {
    std::string path = dir.file(name);
    write_file(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }
  TempDir dir{"runconfigurator"};
};

TEST_F(RunConfiguratorTest, AnswersTheRunsEndAndLogsEveryFailureWithWhatItSaid) {
  struct Case {
    const char* what;
    const char* name;
    const char* body;
    int result;
    const char* output;  // exactly what the run gets back
    const char* logged;  // null: nothing is logged
  } cases[] = {
      {"ends well", "ok", "echo refreshed\nexit 0\n", 0, "refreshed\n", nullptr},
      // No options, nothing to read, and the path taken as it is: a shell
      // would split it and end with 3.
      {"no options, no shell, no input", "conf; exit 3", "echo \"$# options\"\ncat\n", 0, "0 options\n",
       nullptr},
      {"fails", "broken", "echo 'cluster.cfg, line 3: no value' >&2\nexit 8\n", 8,
       "cluster.cfg, line 3: no value\n",
       "ended with exit code 8; the configuration segment is read as it stands"},
      {"dies", "dies", "echo dying\nkill -9 $$\n", 128 + SIGKILL, "dying\n", "was ended by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = program(c.name, c.body);
    CaptureLog log(D_ALWAYS);
    string output("left over");
    EXPECT_EQ(CvConfig::runConfigurator(string(path.c_str()), output, 30000), c.result);
    EXPECT_EQ(std::string(output.c_str()), c.output);
    std::string text = log.text();
    if (c.logged) {
      EXPECT_NE(text.find("The configurator " + path + " " + c.logged), std::string::npos) << text;
      EXPECT_NE(text.find(c.output), std::string::npos) << "its output is logged too: " << text;
    } else {
      EXPECT_EQ(text, "");
    }
  }
}

TEST_F(RunConfiguratorTest, AProgramThatCannotRunIsAFailure) {
  CaptureLog log(D_ALWAYS);
  string output;
  int rc = CvConfig::runConfigurator(string(dir.file("absent").c_str()), output, 30000);
  EXPECT_NE(rc, 0);
  EXPECT_NE(log.text().find("The configurator " + dir.file("absent")), std::string::npos) << log.text();

  ProcessMgr* installed = ProcessQueuedInterrupt::process_manager;
  ProcessQueuedInterrupt::process_manager = nullptr;
  EXPECT_EQ(CvConfig::runConfigurator(string(program("ok", "exit 0\n").c_str()), output, 30000), -1);
  ProcessQueuedInterrupt::process_manager = installed;
  EXPECT_NE(log.text().find("cannot be started"), std::string::npos) << log.text();
}

TEST_F(RunConfiguratorTest, ARunThatDoesNotEndInTimeIsKilledAndReaped) {
  std::string pid_file = dir.file("pid");
  // The program waits for nothing but its own end, its output pipe open.
  std::string path = program("hangs", "echo $$ > " + pid_file + "\nexec sleep 600\n");
  CaptureLog log(D_ALWAYS);
  string output;
  EXPECT_EQ(CvConfig::runConfigurator(string(path.c_str()), output, 500), -2);
  EXPECT_NE(log.text().find("did not end within 500 ms and was killed"), std::string::npos) << log.text();
  // Reaped once the call is back: no process, not even a zombie, is left.
  std::string pid = read_file(pid_file);
  if (!pid.empty()) {
    errno = 0;
    EXPECT_EQ(kill(std::stoi(pid), 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

// A caller holding the thread control (a transaction, the master's
// reconfiguration) lets the other threads run while the program runs: the
// stand-in ends well only once another thread, which needs the control,
// has told it to.
TEST_F(RunConfiguratorTest, ARunGivesTheThreadControlUpWhileItWaits) {
  const std::string go = dir.file("go");
  // Ten seconds at most, then a failure.
  const std::string wait_for_go =
      "i=0\nwhile [ ! -e \"$1\" ] && [ $i -lt 200 ]; do\n"
      "  sleep 0.05\n  i=$((i + 1))\ndone\n[ -e \"$1\" ]\n";
  std::string path = program("waits", "set -- " + go + "\n" + wait_for_go);
  std::thread other;
  int rc;
  {
    Thread::ControlSection control;
    // Started while this thread holds the control.
    other = std::thread([&] {
      Thread::ControlSection needed;
      write_file(go, "");
    });
    string output;
    rc = CvConfig::runConfigurator(string(path.c_str()), output, 30000);
  }
  other.join();
  EXPECT_EQ(rc, 0) << "the other thread got the control only after the run";
}

TEST_F(RunConfiguratorTest, ATalkativeRunEndsWithTheFirstPartOfWhatItSaid) {
  // Four times the limit: the run never blocks on a full pipe.
  size_t lines = 4 * CvConfig::kConfiguratorOutputLimit / 64;
  std::string path =
      program("talks", "i=0\nwhile [ $i -lt " + std::to_string(lines) +
                           " ]; do\n  echo "
                           "'...............................................................'\n"
                           "  i=$((i + 1))\ndone\n");
  string output;
  EXPECT_EQ(CvConfig::runConfigurator(string(path.c_str()), output, 60000), 0);
  EXPECT_EQ(static_cast<size_t>(output.length()), CvConfig::kConfiguratorOutputLimit);
}

}  // namespace
