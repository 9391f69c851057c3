// The node part: its tasks, the pids it reports and the frames it sends on
// its connection (a socketpair here, read once the part has returned: the
// outputs are small enough for the socket's buffer).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildGroup.h"
#include "LineBuffer.h"
#include "NodeFrames.h"
#include "NodePart.h"

namespace {

struct Ran {
  int rc = -1;
  std::vector<int> pids;
  std::vector<std::string> frames;
};

Ran run_node(const std::vector<int>& ids, const std::vector<std::string>& command, bool report_ok = true,
             bool master_gone = false) {
  int sv[2];
  Ran ran;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return ran;
  if (master_gone) close(sv[1]);
  NodeRun run;
  run.connection = sv[0];
  run.node_name = "node7";
  run.task_ids = ids;
  run.command = command;
  run.report_pids = [&](const std::vector<int>& pids, std::string& why) {
    ran.pids = pids;
    why = "refused for the test";
    return report_ok;
  };
  ran.rc = runNodePart(run);
  close(sv[0]);
  if (master_gone) return ran;
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{sv[1], POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) break;
    ssize_t n = read(sv[1], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(sv[1]);
  LineBuffer lines;
  auto sink = [&](const std::string& l) { ran.frames.push_back(l); };
  lines.feed(got.data(), got.size(), sink);
  lines.finish(sink);
  return ran;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(NodePartTest, EveryTaskRunsWithItsIdAndItsLinesComeBack) {
  Ran ran = run_node({0, 2}, {"sh", "-c", "echo out $CVLAUNCH_TASK_ID; echo err $CVLAUNCH_TASK_ID >&2; printf tail"});
  EXPECT_EQ(ran.rc, 0);
  ASSERT_EQ(ran.pids.size(), 2u);
  EXPECT_GT(ran.pids[0], 0);
  EXPECT_GT(ran.pids[1], 0);
  EXPECT_NE(ran.pids[0], ran.pids[1]);
  for (const char* f : {"o out 0", "o err 0", "o out 2", "o err 2"}) {
    EXPECT_TRUE(has(ran.frames, f)) << f;
  }
  // A last line without its newline still comes, once per task.
  EXPECT_EQ(std::count(ran.frames.begin(), ran.frames.end(), "o tail"), 2);
  ASSERT_FALSE(ran.frames.empty());
  EXPECT_EQ(ran.frames.back(), "x 0");
  EXPECT_EQ(ran.frames.size(), 7u);
}

TEST(NodePartTest, TheWorstStatusIsTheLastFrame) {
  struct Case {
    const char* name;
    std::vector<std::string> command;
    bool report_ok;
    int rc;
    std::string last;
    std::string message;  // a frame that must be there
  };
  const Case cases[] = {
      {"exit codes", {"sh", "-c", "exit $CVLAUNCH_TASK_ID"}, true, 1, "x 3", ""},
      {"a signal", {"sh", "-c", "kill -9 $$"}, true, 1, "x 137", ""},
      {"no such program", {"cvlaunch-no-such-program-here"}, true, 1, "x 127",
       "o cvlaunch: cannot run cvlaunch-no-such-program-here: No such file or directory"},
      {"pids not reported", {"true"}, false, 1, "x 0", "e node7: the task pids were not reported: refused for the test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ran ran = run_node({1, 3}, c.command, c.report_ok);
    EXPECT_EQ(ran.rc, c.rc);
    ASSERT_FALSE(ran.frames.empty());
    EXPECT_EQ(ran.frames.back(), c.last);
    if (!c.message.empty()) {
      EXPECT_TRUE(has(ran.frames, c.message));
    }
  }
}

TEST(NodePartTest, TasksAreWaitedForWhenTheMasterHasGone) {
  Ran ran = run_node({0}, {"sh", "-c", "echo one; echo two"}, true, true);
  EXPECT_EQ(ran.rc, 0);
  ASSERT_EQ(ran.pids.size(), 1u);
  errno = 0;
  EXPECT_EQ(waitpid(ran.pids[0], nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(NodePartTest, ADescendantLeftBehindDoesNotHoldTheNodeOpen) {
  // The test process reaps the orphan itself.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Ran ran = run_node({0}, {"sh", "-c", "sleep 600 & echo $!"});
  EXPECT_EQ(ran.rc, 0);
  ASSERT_GE(ran.frames.size(), 2u);
  EXPECT_EQ(ran.frames.back(), "x 0");
  ASSERT_EQ(ran.frames[0].compare(0, 2, "o "), 0);
  pid_t orphan = static_cast<pid_t>(atoi(ran.frames[0].c_str() + 2));
  ASSERT_GT(orphan, 0);
  kill(orphan, SIGKILL);
  int st = 0;
  EXPECT_EQ(waitpid(orphan, &st, 0), orphan);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(NodePartTest, FindProgramSearchesThePathAsTheShellDoes) {
  EXPECT_EQ(findProgram("sh", "/nonexistent:/bin"), "/bin/sh");
  EXPECT_EQ(findProgram("./x/sh", "/bin"), "./x/sh");
  EXPECT_EQ(findProgram("cvlaunch-no-such-program-here", "/bin"), "cvlaunch-no-such-program-here");
}

TEST(NodeFramesTest, FramesRoundTripAndStrangersAreGarbled) {
  EXPECT_EQ(parseNodeFrame("o a b").kind, NodeFrame::Output);
  EXPECT_EQ(parseNodeFrame("o a b").text, "a b");
  EXPECT_EQ(parseNodeFrame("o ").text, "");
  EXPECT_EQ(parseNodeFrame("e why").kind, NodeFrame::Message);
  NodeFrame x = parseNodeFrame(statusFrame(137).substr(0, 5));
  EXPECT_EQ(x.kind, NodeFrame::Status);
  EXPECT_EQ(x.status, 137);
  for (const char* bad : {"", "o", "ox", "x ", "x -1", "x 1000", "x 1a", "q hi"}) {
    EXPECT_EQ(parseNodeFrame(bad).kind, NodeFrame::Garbled) << bad;
  }
}

TEST(LineBufferTest, LinesAreWholeAndOverlongOnesComeInPieces) {
  LineBuffer b;
  std::vector<std::string> got;
  auto sink = [&](const std::string& l) { got.push_back(l); };
  b.feed("ab", 2, sink);
  b.feed("c\n\nd", 4, sink);
  EXPECT_EQ(got, (std::vector<std::string>{"abc", ""}));
  b.finish(sink);
  EXPECT_EQ(got.back(), "d");
  got.clear();
  std::string big(LineBuffer::kMaxLine + 10, 'z');
  b.feed(big.data(), big.size(), sink);
  b.finish(sink);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), LineBuffer::kMaxLine);
  EXPECT_EQ(got[1].size(), 10u);
}

}  // namespace
