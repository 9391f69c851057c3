// The node part: its tasks, the pids it reports and the frames it sends on
// its connection (a socketpair here, read on a thread of its own while the
// part runs).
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
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ChildGroup.h"
#include "LineBuffer.h"
#include "NodeFrames.h"
#include "NodePart.h"

namespace {

// An rc still at -1 means that the part never ran, because no socketpair could be made.
struct Ran {
  int rc = -1;
  std::vector<int> pids;
  std::vector<std::string> frames;
};

// Runs the part on the calling thread while a second thread drains the other end of the
// connection, so that output larger than the socket's buffer cannot block the part. The frames are
// split only after the part has returned. With master_gone the peer end is closed beforehand,
// there is no reader, and frames stays empty.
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
  // The reason is filled in either way; it matters only when report_ok is false.
  run.report_pids = [&](const std::vector<int>& pids, std::string& why) {
    ran.pids = pids;
    why = "refused for the test";
    return report_ok;
  };
  std::string got;
  std::thread reader;
  if (!master_gone)
    reader = std::thread([&got, fd = sv[1]] {
      char buf[4096];
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Thirty seconds without data end the thread, so that the join below cannot wait for ever
        // on a silent connection.
        if (poll(&p, 1, 30000) != 1) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
    });
  ran.rc = runNodePart(run);
  // Closing this end gives the reader its end of file. got belongs to the reader until the join
  // and may be read only after it.
  close(sv[0]);
  if (master_gone) return ran;
  reader.join();
  close(sv[1]);
  LineBuffer lines(kMaxFrame);
  auto sink = [&](const std::string& l, bool) { ran.frames.push_back(l); };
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
  // Three lines (out, err, tail) from each of two tasks and one closing status: 2 * 3 + 1 = 7.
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
  // The tasks have the ids 1 and 3, so "exit $CVLAUNCH_TASK_ID" ends them with 1 and 3 and the
  // frame carries the larger. Death by signal 9 counts as 128 + 9 = 137. The part's own result is
  // 1 in all these rows, also in the last one, where the tasks succeed (x 0) but their pids could
  // not be reported.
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
  // -1 with ECHILD means that the pid is no longer a child of this process: the part has already
  // reaped it, though it had nobody to send frames to.
  EXPECT_EQ(waitpid(ran.pids[0], nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(NodePartTest, ADescendantLeftBehindDoesNotHoldTheNodeOpen) {
  // The test process reaps the orphan itself.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // The background sleep inherits the task's output and keeps it open for 600 seconds. The part
  // must therefore finish on the end of the task, not on the end of its output.
  Ran ran = run_node({0}, {"sh", "-c", "sleep 600 & echo $!"});
  EXPECT_EQ(ran.rc, 0);
  ASSERT_GE(ran.frames.size(), 2u);
  EXPECT_EQ(ran.frames.back(), "x 0");
  ASSERT_EQ(ran.frames[0].compare(0, 2, "o "), 0);
  // The text after the two characters "o " is the pid that the shell printed for its background
  // process.
  pid_t orphan = static_cast<pid_t>(atoi(ran.frames[0].c_str() + 2));
  ASSERT_GT(orphan, 0);
  kill(orphan, SIGKILL);
  int st = 0;
  EXPECT_EQ(waitpid(orphan, &st, 0), orphan);
  // The setting belongs to the whole process, so it is taken back before other tests run.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A name with a slash is returned as it is, without a search. A name found nowhere also comes back
// unchanged, so the caller still has something to try and to name in its message.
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
  // "x 137" is five characters long; the cut drops whatever ends the frame on the connection, as
  // the parser takes a frame without it.
  NodeFrame x = parseNodeFrame(statusFrame(137).substr(0, 5));
  EXPECT_EQ(x.kind, NodeFrame::Status);
  EXPECT_EQ(x.status, 137);
  // "o " is an empty output line, but "o" without its blank is garbled. A status must be plain
  // digits: none at all, a sign, a trailing letter and 1000 are all refused.
  for (const char* bad : {"", "o", "ox", "x ", "x -1", "x 1000", "x 1a", "q hi"}) {
    EXPECT_EQ(parseNodeFrame(bad).kind, NodeFrame::Garbled) << bad;
  }
}

TEST(LineBufferTest, LinesAreWholeAndOverlongOnesComeInPieces) {
  LineBuffer b;
  std::vector<std::string> got;
  auto sink = [&](const std::string& l, bool) { got.push_back(l); };
  b.feed("ab", 2, sink);
  // Completes "abc" from two feeds, gives the empty line between the newlines, and holds "d" back
  // until finish().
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

// With a limit of 4, "ab" and "cdef" make six characters: "abcd" goes out as a piece and "ef"
// stays behind. The cut sends "ef" as the end of that line, so the "g" fed later is a line of its
// own.
TEST(LineBufferTest, ACutEndsALineInPiecesWhereItStands) {
  LineBuffer b(4);
  std::vector<std::pair<std::string, bool>> got;
  auto sink = [&](const std::string& l, bool ends) { got.emplace_back(l, ends); };
  b.feed("ab", 2, sink);
  b.cut(sink);  // no piece out yet: nothing to cut
  EXPECT_TRUE(got.empty());
  b.feed("cdef", 4, sink);
  ASSERT_TRUE(b.midLine());
  b.cut(sink);
  EXPECT_FALSE(b.midLine());
  b.feed("g\n", 2, sink);
  using Out = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(got, (Out{{"abcd", false}, {"ef", true}, {"g", true}}));
}

TEST(LineBufferTest, ALongLineComesOutByteForByteWhateverItsLength) {
  const size_t max = LineBuffer::kMaxLine;
  // Lengths just around one and two full pieces, where a line ends on or next to a piece's border.
  for (size_t len : {max - 3, max - 2, max - 1, max, max + 1, size_t{70000}, 2 * max, 2 * max + 1}) {
    SCOPED_TRACE(len);
    // The first size feeds in large blocks; 4093 makes the borders of the feeds fall elsewhere
    // than those of the pieces.
    for (size_t chunk : {size_t{1} << 20, size_t{4093}}) {
      SCOPED_TRACE(chunk);
      std::string line;
      // The running alphabet makes a lost, doubled or swapped byte show in the comparison.
      for (size_t i = 0; i < len; ++i) line += static_cast<char>('a' + i % 26);
      std::string input = line + "\nnext\n";
      LineBuffer b;
      std::string joined;
      std::vector<std::string> whole;
      auto sink = [&](const std::string& text, bool ends_line) {
        EXPECT_LE(text.size(), max);
        joined += text;
        if (ends_line) {
          whole.push_back(joined);
          joined.clear();
        } else {
          // midLine() must already be true while the sink is being handed a piece, and a piece
          // that does not end its line is always of full length.
          EXPECT_TRUE(b.midLine());
          EXPECT_EQ(text.size(), max);
        }
      };
      for (size_t i = 0; i < input.size(); i += chunk) b.feed(input.data() + i, std::min(chunk, input.size() - i), sink);
      b.finish(sink);
      EXPECT_FALSE(b.midLine());
      ASSERT_EQ(whole.size(), 2u);
      EXPECT_TRUE(whole[0] == line) << whole[0].size();
      EXPECT_EQ(whole[1], "next");
    }
  }
}

TEST(NodePartTest, ALongLineGoesOutInPieceFramesBackToBackAndWithinTheFrameLimit) {
  // Two tasks at once: the pieces of one task's line are never split by
  // the other's frames.
  Ran ran = run_node({0, 1}, {"sh", "-c",
                              "c=$(printf ab | cut -c$((CVLAUNCH_TASK_ID + 1))); head -c 200000 /dev/zero | "
                              "tr '\\0' $c; echo; echo end $c"});
  EXPECT_EQ(ran.rc, 0);
  std::map<char, std::string> lines;
  std::vector<std::string> ended;
  char open = 0;
  for (const std::string& f : ran.frames) {
    EXPECT_LE(f.size(), kMaxFrame);
    NodeFrame nf = parseNodeFrame(f);
    if (nf.kind != NodeFrame::Output && nf.kind != NodeFrame::Piece) continue;
    // Both kinds of line end in their task's letter, so the last character tells whose frame this
    // is.
    char c = nf.text.empty() ? 0 : nf.text.back();
    if (open) {
      EXPECT_EQ(c, open) << "a frame inside another task's line";
    }
    lines[c] += nf.text;
    // After a piece the line stays open, and the next output frame has to carry the same letter; a
    // frame that ends the line lets either task go next.
    open = nf.kind == NodeFrame::Piece ? c : 0;
    if (nf.kind == NodeFrame::Output) ended.push_back(lines[c]), lines[c].clear();
  }
  for (char c : {'a', 'b'}) {
    // Found only if the joined pieces give exactly 200000 letters, with none missing and none from
    // the other task.
    EXPECT_NE(std::find(ended.begin(), ended.end(), std::string(200000, c)), ended.end()) << c;
    EXPECT_NE(std::find(ended.begin(), ended.end(), std::string("end ") + c), ended.end()) << c;
  }
  // Two lines from each of two tasks; a fifth would mean that a long line was ended early.
  EXPECT_EQ(ended.size(), 4u);
}

}  // namespace
