// The master side of the launcher: its node requests (a stand-in start
// that hands back one end of a socketpair per node) and the relay of what
// the nodes send, written to temporary files.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LineBuffer.h"
#include "NodeFrames.h"
#include "NodePart.h"
#include "ParallelMaster.h"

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
Relayed run_node_parts(const std::vector<NodeTasks>& tasks, const std::vector<std::string>& command) {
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
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  Relayed r;
  if (!out || !err) return r;
  run.out = out;
  run.err = err;
  r.rc = runParallelMaster(run);
  for (std::thread& t : parts) t.join();
  r.out = lines_of(contents(out));
  r.err = lines_of(contents(err));
  fclose(out);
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

}  // namespace
