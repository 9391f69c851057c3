#include "NodePart.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ChildGroup.h"
#include "NodeFrames.h"

namespace {

constexpr const char* kTaskIdVar = "CVLAUNCH_TASK_ID";

// The frames to the master; once a write fails nothing more is written.
class Relay {
 public:
  explicit Relay(int fd) : fd_(fd) {}
  void send(const std::string& frame) {
    size_t done = 0;
    while (alive_ && done < frame.size()) {
      ssize_t w = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (w < 0 && errno == ENOTSOCK) w = ::write(fd_, frame.data() + done, frame.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) alive_ = false;
      else done += static_cast<size_t>(w);
    }
  }

 private:
  int fd_;
  bool alive_ = true;
};

}  // namespace

int runNodePart(const NodeRun& run) {
  Relay relay(run.connection);
  bool failed = false;
  auto message = [&](const std::string& text) { relay.send(messageFrame(run.node_name + ": " + text)); };

  std::string program = run.command.empty() ? std::string() : findProgram(run.command[0], getenv("PATH"));
  std::vector<std::string> env = environmentWithout(kTaskIdVar);
  env.emplace_back();
  ChildGroup tasks;
  std::vector<int> pids;
  for (int id : run.task_ids) {
    env.back() = std::string(kTaskIdVar) + "=" + std::to_string(id);
    pid_t pid = tasks.start(program, run.command, env);
    if (pid == 0) {
      message("cannot start task " + std::to_string(id) + ": " + strerror(errno));
      failed = true;
    }
    pids.push_back(static_cast<int>(pid));
  }

  std::string why;
  if (!run.report_pids || !run.report_pids(pids, why)) {
    message("the task pids were not reported: " + why);
    failed = true;
  }

  std::vector<ChildGroup::Ended> ended =
      tasks.run([&relay](size_t, const std::string& text, bool ends_line) {
        relay.send(ends_line ? outputFrame(text) : pieceFrame(text));
      });
  int worst = 0;
  for (const ChildGroup::Ended& e : ended)
    if (e.status > worst) worst = e.status;
  relay.send(statusFrame(worst));
  return failed || worst != 0 ? 1 : 0;
}
