#include "ParallelMaster.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "LaunchArgs.h"
#include "LineBuffer.h"
#include "NodeFrames.h"
#include "ShellQuote.h"

namespace {

class Printer {
 public:
  Printer(FILE* out, FILE* err) : out_(out), err_(err) {}
  void out(const std::string& line) { put(out_, line); }
  void err(const std::string& line) { put(err_, "cvlaunch: " + line); }

 private:
  void put(FILE* f, const std::string& line) {
    std::lock_guard<std::mutex> g(m_);
    fwrite(line.data(), 1, line.size(), f);
    fputc('\n', f);
    fflush(f);
  }
  std::mutex m_;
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
  LineBuffer frames;
  auto sink = [&](const std::string& line) {
    NodeFrame f = parseNodeFrame(line);
    switch (f.kind) {
      case NodeFrame::Output:
        print.out(f.text);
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
