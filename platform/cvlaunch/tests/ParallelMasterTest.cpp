// The master side of the launcher: its node requests (a stand-in start
// that hands back one end of a socketpair per node) and the relay of what
// the nodes send, written to temporary files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LineBuffer.h"
#include "NodeFrames.h"
#include "NodePart.h"
#include "ParallelMaster.h"
#include "util/testing/TempDir.h"

namespace {

std::string contents(FILE* f) {
  std::string got;
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
  return got;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    out.push_back(text.substr(pos, end - pos));
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// Each node's peer writes its script in small pieces from its own thread.
class FakeNodes {
 public:
  // A host's script; a host without one refuses with `refusal`.
  std::map<std::string, std::string> scripts;
  int refusal = -8;

  int start(const std::string& host, const std::string& command) {
    {
      std::lock_guard<std::mutex> g(m_);
      commands_[host] = command;
    }
    auto it = scripts.find(host);
    if (it == scripts.end()) return refusal;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -3;
    std::string script = it->second;
    std::lock_guard<std::mutex> g(m_);
    writers_.emplace_back([fd = sv[1], script] {
      for (size_t i = 0; i < script.size(); i += 7) {
        ssize_t w = write(fd, script.data() + i, std::min<size_t>(7, script.size() - i));
        if (w <= 0) break;
      }
      close(fd);
    });
    return sv[0];
  }
  std::string command(const std::string& host) {
    std::lock_guard<std::mutex> g(m_);
    return commands_[host];
  }
  ~FakeNodes() {
    for (std::thread& t : writers_) t.join();
  }

 private:
  std::mutex m_;
  std::map<std::string, std::string> commands_;
  std::vector<std::thread> writers_;
};

struct Relayed {
  int rc = -1;
  std::vector<std::string> out, err;
};

Relayed run_master(FakeNodes& nodes, const std::vector<NodeTasks>& tasks) {
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  Relayed r;
  if (!out || !err) return r;
  MasterRun run;
  run.nodes = tasks;
  run.command = {"prog", "a b"};
  run.self = "/opt/bin/cvlaunch";
  run.start = [&nodes](const std::string& host, const std::string& command) { return nodes.start(host, command); };
  run.out = out;
  run.err = err;
  r.rc = runParallelMaster(run);
  r.out = lines_of(contents(out));
  r.err = lines_of(contents(err));
  fclose(out);
  fclose(err);
  return r;
}

TEST(ParallelMasterTest, EachNodeIsAskedForItsTasksAndItsLinesStayWhole) {
  FakeNodes nodes;
  std::string a, b;
  for (int i = 0; i < 200; ++i) {
    a += outputFrame(std::string(300, 'a'));
    b += outputFrame(std::string(500, 'b'));
  }
  nodes.scripts["nodeA"] = a + messageFrame("nodeA: a note") + statusFrame(0);
  nodes.scripts["nodeB"] = b + statusFrame(3);
  Relayed r = run_master(nodes, {{"nodeA", {0, 2}}, {"nodeB", {1}}});
  EXPECT_EQ(r.rc, 3);
  EXPECT_EQ(nodes.command("nodeA"), "'/opt/bin/cvlaunch' --node 0,2 -- 'prog' 'a b'");
  EXPECT_EQ(nodes.command("nodeB"), "'/opt/bin/cvlaunch' --node 1 -- 'prog' 'a b'");
  ASSERT_EQ(r.out.size(), 400u);
  int as = 0, bs = 0;
  for (const std::string& l : r.out) {
    if (l == std::string(300, 'a')) ++as;
    else if (l == std::string(500, 'b')) ++bs;
    else ADD_FAILURE() << "a mixed line: " << l.substr(0, 40);
  }
  EXPECT_EQ(as, 200);
  EXPECT_EQ(bs, 200);
  EXPECT_EQ(r.err, (std::vector<std::string>{"cvlaunch: nodeA: a note"}));
}

TEST(ParallelMasterTest, ARefusedOrSilentNodeFailsTheRunAndTheOthersGoOn) {
  struct Case {
    const char* name;
    std::string script_b;  // empty: nodeB refuses
    int rc;
    std::string err;
  };
  const Case cases[] = {
      {"refused", "", 1, "cvlaunch: nodeB: start refused (-8)"},
      {"ended without a status", outputFrame("half"), 1, "cvlaunch: nodeB: the node's tasks ended without their status"},
      {"a line not from a node part", "garbage\n" + statusFrame(0), 0,
       "cvlaunch: nodeB: not a line of the node part: garbage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNodes nodes;
    nodes.scripts["nodeA"] = outputFrame("from a") + statusFrame(0);
    if (!c.script_b.empty()) nodes.scripts["nodeB"] = c.script_b;
    Relayed r = run_master(nodes, {{"nodeA", {0}}, {"nodeB", {1}}});
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_NE(std::find(r.out.begin(), r.out.end(), "from a"), r.out.end());
    EXPECT_NE(std::find(r.err.begin(), r.err.end(), c.err), r.err.end());
  }
}

// Each node's "starter" runs the node part on a thread over a socketpair.
// The master's output goes through a pipe, read on a thread of its own that
// hands `live` (when set) all of it so far after each read.
Relayed run_node_parts(const std::vector<NodeTasks>& tasks, const std::vector<std::string>& command,
                       const std::function<void(const std::string& so_far)>& live = nullptr) {
  std::vector<std::thread> parts;
  std::mutex m;
  MasterRun run;
  run.nodes = tasks;
  run.command = command;
  run.self = "cvlaunch";
  run.start = [&](const std::string& host, const std::string&) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -3;
    NodeRun node;
    node.connection = sv[1];
    node.node_name = host;
    for (const NodeTasks& t : tasks)
      if (t.host == host) node.task_ids = t.task_ids;
    node.command = command;
    node.report_pids = [](const std::vector<int>&, std::string&) { return true; };
    std::lock_guard<std::mutex> g(m);
    parts.emplace_back([node, fd = sv[1]] {
      runNodePart(node);
      close(fd);
    });
    return sv[0];
  };
  Relayed r;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return r;
  FILE* out = fdopen(p[1], "w");
  FILE* err = tmpfile();
  if (!out || !err) {
    if (out) fclose(out);
    else close(p[1]);
    if (err) fclose(err);
    close(p[0]);
    return r;
  }
  std::string got;
  std::thread reader([&got, &live, fd = p[0]] {
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n <= 0) continue;
      got.append(buf, static_cast<size_t>(n));
      if (live) live(got);
    }
  });
  run.out = out;
  run.err = err;
  r.rc = runParallelMaster(run);
  for (std::thread& t : parts) t.join();
  fclose(out);
  reader.join();
  close(p[0]);
  r.out = lines_of(got);
  r.err = lines_of(contents(err));
  fclose(err);
  return r;
}

TEST(ParallelMasterTest, TheNodePartsLinesReachTheMaster) {
  Relayed r = run_node_parts({{"nodeA", {0, 2}}, {"nodeB", {1}}}, {"sh", "-c", "echo task $CVLAUNCH_TASK_ID"});
  EXPECT_EQ(r.rc, 0);
  std::sort(r.out.begin(), r.out.end());
  EXPECT_EQ(r.out, (std::vector<std::string>{"task 0", "task 1", "task 2"}));
}

TEST(ParallelMasterTest, ALongLineOfATaskComesOutWholeWhateverItsLength) {
  // Task i writes one line of lengths[i] bytes of its own letter, then a
  // short one; the tasks of both nodes write at once.
  const size_t max = LineBuffer::kMaxLine;
  const std::vector<size_t> lengths = {max - 3, max - 2, max - 1, max, max + 1, 70000, 2 * max, 2 * max + 1};
  std::string list;
  for (size_t l : lengths) list += " " + std::to_string(l);
  std::vector<std::string> command = {
      "sh", "-c",
      "set --" + list +
          "; shift $CVLAUNCH_TASK_ID; c=$(printf abcdefgh | cut -c$((CVLAUNCH_TASK_ID + 1))); "
          "head -c $1 /dev/zero | tr '\\0' $c; echo; echo end $c"};
  Relayed r = run_node_parts({{"nodeA", {0, 2, 4, 6}}, {"nodeB", {1, 3, 5, 7}}}, command);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.err, std::vector<std::string>{});
  std::vector<std::string> want;
  for (size_t i = 0; i < lengths.size(); ++i) {
    want.push_back(std::string(lengths[i], static_cast<char>('a' + i)));
    want.push_back(std::string("end ") + static_cast<char>('a' + i));
  }
  std::sort(want.begin(), want.end());
  std::sort(r.out.begin(), r.out.end());
  ASSERT_EQ(r.out.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(r.out[i] == want[i]) << "line " << i << ": " << r.out[i].size();
}

TEST(ParallelMasterTest, ATaskThatStopsInTheMiddleOfALongLineHoldsBackNoOtherTask) {
  // Task 0 writes more than a frame holds without a newline, then waits
  // until the test has seen task 1's line (a file, go, tells it), for some
  // 30 s at most, and says which of the two ended its wait. Task 1 writes
  // its line once the first piece of task 0's is out (a file, ready, tells
  // it). Task 1 runs on the same node as task 0, or on another.
  struct Case {
    const char* name;
    std::vector<NodeTasks> nodes;
  };
  const Case cases[] = {
      {"a task of its node", {{"nodeA", {0, 1}}}},
      {"a task of another node", {{"nodeA", {0}}, {"nodeB", {1}}}},
  };
  const size_t length = 70000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("cvlaunchhold");
    ASSERT_FALSE(dir.path().empty());
    const std::string ready = dir.file("ready"), go = dir.file("go");
    auto wait_for = [](const std::string& file) {
      return "n=0; while [ ! -e '" + file + "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n + 1)); done; ";
    };
    std::vector<std::string> command = {
        "sh", "-c",
        "if [ $CVLAUNCH_TASK_ID = 0 ]; then head -c " + std::to_string(length) + " /dev/zero | tr '\\0' a; " +
            wait_for(go) + "echo; if [ -e '" + go + "' ]; then echo released; else echo gave up; fi; else " +
            wait_for(ready) + "echo from $CVLAUNCH_TASK_ID; fi"};
    bool piece_seen = false, line_seen = false;
    Relayed r = run_node_parts(c.nodes, command, [&](const std::string& so_far) {
      if (!piece_seen && so_far.find(std::string(LineBuffer::kMaxLine, 'a')) != std::string::npos) {
        piece_seen = true;
        std::ofstream(ready.c_str()).put('1');
      }
      if (!line_seen && so_far.find("\nfrom 1\n") != std::string::npos) {
        line_seen = true;
        std::ofstream(go.c_str()).put('1');
      }
    });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, std::vector<std::string>{});
    EXPECT_TRUE(piece_seen);
    EXPECT_NE(std::find(r.out.begin(), r.out.end(), "released"), r.out.end()) << "task 1's line waited for task 0's";
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), "from 1"), 1);
    // Every byte of the held line came, in order; only where it was cut
    // does a line end.
    std::string joined;
    for (const std::string& l : r.out)
      if (!l.empty() && l.find_first_not_of('a') == std::string::npos) joined += l;
    EXPECT_TRUE(joined == std::string(length, 'a')) << joined.size();
  }
}

}  // namespace
