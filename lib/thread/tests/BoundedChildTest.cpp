#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fwork/tests/ChildSignals.h"
#include "thread/BoundedChild.h"

namespace {

using Outcome = BoundedChild::Outcome;
using Capture = BoundedChild::Capture;

// Long enough never to be reached by a program that ends by itself, however
// loaded the machine is.
constexpr std::chrono::milliseconds kGenerous{60000};

BoundedChild::Options shell(const std::string& script, Capture capture = Capture::kStdout) {
  BoundedChild::Options o;
  o.argv = {"/bin/sh", "-c", script};
  o.capture = capture;
  o.time_limit = kGenerous;
  return o;
}

// Whether the shell's standard output and error are the same pipe.
const std::string kSameOutputs =
    "if [ /proc/$$/fd/1 -ef /proc/$$/fd/2 ]; then echo same; else echo apart; fi";

TEST(BoundedChildTest, OutcomesOfAChild) {
  struct Case {
    const char* name;
    BoundedChild::Options options;
    Outcome outcome;
    int exit_status;  // for an exited child; -1: ended by a signal
    int code;         // the ending signal, or the errno for a failure
    std::string output;
  } cases[] = {
      {"exits 0", shell("echo done"), Outcome::kEnded, 0, 0, "done\n"},
      {"exits 3", shell("echo failing; exit 3"), Outcome::kEnded, 3, 0, "failing\n"},
      {"ended by a signal", shell("kill -TERM $$"), Outcome::kEnded, -1, SIGTERM, ""},
      {"only stdout captured", shell(kSameOutputs, Capture::kStdout), Outcome::kEnded, 0, 0, "apart\n"},
      {"stdout and stderr captured", shell(kSameOutputs + "; echo err >&2", Capture::kStdoutAndStderr),
       Outcome::kEnded, 0, 0, "same\nerr\n"},
      {"stdin is /dev/null", shell("readlink /proc/self/fd/0"), Outcome::kEnded, 0, 0, "/dev/null\n"},
      {"given environment only",
       [] {
         BoundedChild::Options o = shell("echo \"${CORVA_T_A-unset}:${HOME-unset}\"");
         o.env = std::vector<std::string>{"CORVA_T_A=tag with 'quotes'"};
         return o;
       }(),
       Outcome::kEnded, 0, 0, "tag with 'quotes':unset\n"},
      {"missing program",
       [] {
         BoundedChild::Options o;
         o.argv = {"/nonexistent/corva-no-such-program"};
         return o;
       }(),
       Outcome::kSpawnFailed, 0, ENOENT, ""},
      {"missing program in PATH",
       [] {
         BoundedChild::Options o;
         o.argv = {"corva-no-such-program"};
         o.search_path = true;
         return o;
       }(),
       Outcome::kSpawnFailed, 0, ENOENT, ""},
      {"found in PATH",
       [] {
         BoundedChild::Options o;
         o.argv = {"echo", "found"};
         o.search_path = true;
         o.capture = Capture::kStdout;
         return o;
       }(),
       Outcome::kEnded, 0, 0, "found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoundedChild::Result r = BoundedChild::run(c.options);
    ASSERT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.output, c.output);
    if (c.outcome == Outcome::kSpawnFailed) {
      EXPECT_EQ(r.error, c.code);
      continue;
    }
    EXPECT_TRUE(r.complete);
    if (c.exit_status >= 0) {
      ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
      EXPECT_EQ(WEXITSTATUS(r.status), c.exit_status);
    } else {
      ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
      EXPECT_EQ(WTERMSIG(r.status), c.code);
    }
  }
}

TEST(BoundedChildTest, AChildStillRunningAtTheDeadlineIsKilledAndReaped) {
  for (Capture capture : {Capture::kNone, Capture::kStdout}) {
    BoundedChild::Options o = shell("exec sleep 600", capture);
    o.time_limit = std::chrono::milliseconds(200);
    BoundedChild::Result r = BoundedChild::run(o);
    ASSERT_EQ(r.outcome, Outcome::kKilled);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
    EXPECT_EQ(WTERMSIG(r.status), SIGKILL);
    // Reaped: nothing of it is left to wait for.
    EXPECT_EQ(waitpid(r.pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(BoundedChildTest, AnEndedChildWhoseOutputStaysOpenIsNotCountedAsKilled) {
  // The shell ends at once; its background sleep keeps the pipe open past
  // the deadline and is killed here by the pid it printed.
  BoundedChild::Options o = shell("sleep 600 & echo $!; exit 0");
  o.time_limit = std::chrono::milliseconds(300);
  BoundedChild::Result r = BoundedChild::run(o);
  pid_t sleeper = static_cast<pid_t>(atoi(r.output.c_str()));
  ASSERT_GT(sleeper, 1) << r.output;
  kill(sleeper, SIGKILL);
  EXPECT_FALSE(r.complete);
  // On a loaded machine the shell may not have ended within the deadline
  // either; it is then killed, which is also right.
  ASSERT_TRUE(r.outcome == Outcome::kEnded || r.outcome == Outcome::kKilled);
  if (r.outcome == Outcome::kEnded) {
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
  }
}

TEST(BoundedChildTest, LargeOutputIsCappedAndReadToItsEnd) {
  // Far more than a pipe holds: a child left blocked on a full pipe would
  // run into the deadline instead of ending.
  struct Case {
    size_t cap;
    bool truncated;
  } cases[] = {{1000, true}, {300000, false}, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    BoundedChild::Options o = shell("head -c 300000 /dev/zero | tr '\\0' x");
    o.output_cap = c.cap;
    BoundedChild::Result r = BoundedChild::run(o);
    ASSERT_EQ(r.outcome, Outcome::kEnded);
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.truncated, c.truncated);
    EXPECT_EQ(r.output, std::string(c.cap < 300000 ? c.cap : 300000, 'x'));
  }
}

TEST(BoundedChildTest, DescriptorsAreNotInherited) {
  // Neither is close-on-exec: only 0-2 may reach the child.
  int low = open("/dev/null", O_RDONLY);
  ASSERT_GE(low, 3);
  int high = fcntl(low, F_DUPFD, 40);
  ASSERT_GE(high, 40);
  std::string fds = std::to_string(low) + " " + std::to_string(high);
  BoundedChild::Result r = BoundedChild::run(
      shell("for f in " + fds + "; do [ -e /proc/$$/fd/$f ] && echo \"open $f\"; done; echo checked"));
  EXPECT_EQ(r.outcome, Outcome::kEnded);
  EXPECT_EQ(r.output, "checked\n");
  // The same for a child started without waiting.
  int error = 0;
  pid_t pid = BoundedChild::start(
      shell("for f in " + fds + "; do [ -e /proc/$$/fd/$f ] && exit 1; done; exit 0"), &error);
  ASSERT_GT(pid, 0) << strerror(error);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(high);
  close(low);
}

TEST(BoundedChildTest, GivenStandardInputIsTheChilds) {
  int fd = memfd_create("bounded-child-test", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "the message\n", 12), 12);
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  BoundedChild::Options o;
  o.argv = {"/bin/cat"};
  o.stdin_fd = fd;
  o.capture = Capture::kStdout;
  o.time_limit = kGenerous;
  BoundedChild::Result r = BoundedChild::run(o);
  close(fd);
  EXPECT_EQ(r.outcome, Outcome::kEnded);
  EXPECT_EQ(r.output, "the message\n");
}

TEST(BoundedChildTest, ChildStartsWithDefaultSignalsAndNothingBlocked) {
  std::string recorded;
  {
    DaemonSignals daemon;
    BoundedChild::Result r = BoundedChild::run(shell(kRecordSignals));
    ASSERT_EQ(r.outcome, Outcome::kEnded);
    recorded = r.output;
  }
  EXPECT_EQ(recorded_signal(recorded, "SigIgn", SIGPIPE), 0) << recorded;
  EXPECT_EQ(recorded_signal(recorded, "SigBlk", SIGUSR2), 0) << recorded;
}

TEST(BoundedChildTest, ARunWithoutAProgramFailsToSpawn) {
  BoundedChild::Result r = BoundedChild::run(BoundedChild::Options());
  EXPECT_EQ(r.outcome, Outcome::kSpawnFailed);
  EXPECT_EQ(r.error, EINVAL);
  int error = 0;
  EXPECT_EQ(BoundedChild::start(BoundedChild::Options(), &error), -1);
  EXPECT_EQ(error, EINVAL);
}

TEST(BoundedChildDeathTest, AChildReapedElsewhereIsAFailedWait) {
  // With SIGCHLD ignored the kernel reaps the child itself: waitpid then
  // fails with ECHILD. Run in a process of its own, since the disposition
  // belongs to the whole process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGCHLD, SIG_IGN);
        BoundedChild::Result r = BoundedChild::run(shell("exit 0", Capture::kNone));
        _exit(r.outcome == Outcome::kWaitFailed && r.error == ECHILD ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
