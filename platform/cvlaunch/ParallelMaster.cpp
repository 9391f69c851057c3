#include "ParallelMaster.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "LaunchArgs.h"
#include "LineBuffer.h"
#include "NodeFrames.h"
#include "ShellQuote.h"

namespace {

constexpr std::chrono::milliseconds kHold(LineBuffer::kHoldMs);

// Writes each line whole under one lock. A line that comes in pieces is
// written as they come; until its last piece the other nodes' lines wait,
// until LineBuffer::kHoldMs after its first piece at most: then the open
// line is ended where it stands, and the rest of it comes as a line of its
// own, which holds no one.
class Printer {
 public:
  Printer(FILE* out, FILE* err) : out_(out), err_(err) {}
  void out(const void* node, const std::string& text, bool ends_line) {
    std::unique_lock<std::mutex> g(m_);
    while (open_ != nullptr && open_ != node) {
      auto deadline = open_since_ + kHold;
      if (std::chrono::steady_clock::now() >= deadline) {
        fputc('\n', out_);
        cut_.insert(open_);
        open_ = nullptr;
        break;
      }
      free_.wait_until(g, deadline);
    }
    if (!ends_line && open_ != node)
      open_since_ = cut_.count(node) ? std::chrono::steady_clock::time_point::min() : std::chrono::steady_clock::now();
    fwrite(text.data(), 1, text.size(), out_);
    if (ends_line) fputc('\n', out_);
    fflush(out_);
    open_ = ends_line ? nullptr : node;
    if (ends_line) {
      cut_.erase(node);
      free_.notify_all();
    }
  }
  // The node sends no more: a line it left open ends here.
  void close(const void* node) {
    std::lock_guard<std::mutex> g(m_);
    cut_.erase(node);
    if (open_ != node) return;
    fputc('\n', out_);
    fflush(out_);
    open_ = nullptr;
    free_.notify_all();
  }
  void err(const std::string& line) {
    std::lock_guard<std::mutex> g(m_);
    std::string text = "cvlaunch: " + line + "\n";
    fwrite(text.data(), 1, text.size(), err_);
    fflush(err_);
  }

 private:
  std::mutex m_;
  std::condition_variable free_;
  const void* open_ = nullptr;  // the node whose line is open
  std::chrono::steady_clock::time_point open_since_;  // its first piece
  std::set<const void*> cut_;  // nodes whose line was cut and goes on
  FILE* out_;
  FILE* err_;
};

// One node: the start request, then its frames until end of input. The
// node's result: its status, or -1 when refused or without a status.
int serve_node(const MasterRun& run, const NodeTasks& node, Printer& print) {
  int fd = run.start(node.host, nodeCommandLine(run.self, node.task_ids, run.command));
  if (fd < 0) {
    print.err(node.host + ": start refused (" + std::to_string(fd) + ")");
    return -1;
  }
  int status = -1;
  // A frame longer than a node part sends is not one of its frames.
  LineBuffer frames(kMaxFrame);
  bool overlong = false;
  auto sink = [&](const std::string& line, bool ends_line) {
    if (overlong || !ends_line) {
      if (!overlong) print.err(node.host + ": not a line of the node part: " + line.substr(0, 64) + "...");
      overlong = !ends_line;
      return;
    }
    NodeFrame f = parseNodeFrame(line);
    switch (f.kind) {
      case NodeFrame::Output:
        print.out(&node, f.text, true);
        break;
      case NodeFrame::Piece:
        print.out(&node, f.text, false);
        break;
      case NodeFrame::Message:
        print.err(f.text);
        break;
      case NodeFrame::Status:
        status = f.status;
        break;
      case NodeFrame::Garbled:
        print.err(node.host + ": not a line of the node part: " + f.text);
        break;
    }
  };
  char buf[8192];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    frames.feed(buf, static_cast<size_t>(r), sink);
  }
  frames.finish(sink);
  print.close(&node);
  close(fd);
  if (status < 0) {
    print.err(node.host + ": the node's tasks ended without their status");
    return -1;
  }
  return status;
}

}  // namespace

std::string nodeCommandLine(const std::string& self, const std::vector<int>& task_ids,
                            const std::vector<std::string>& command) {
  return shellQuote(self) + " --node " + taskIdList(task_ids) + " -- " + shellCommand(command);
}

int runParallelMaster(const MasterRun& run) {
  Printer print(run.out, run.err);
  std::vector<int> results(run.nodes.size(), -1);
  std::vector<std::thread> threads;
  threads.reserve(run.nodes.size());
  for (size_t i = 0; i < run.nodes.size(); ++i)
    threads.emplace_back([&run, &print, &results, i] { results[i] = serve_node(run, run.nodes[i], print); });
  for (std::thread& t : threads) t.join();
  int worst = 0;
  for (int r : results) {
    if (r < 0) return 1;
    if (r > worst) worst = r;
  }
  return worst > 255 ? 255 : worst;
}
