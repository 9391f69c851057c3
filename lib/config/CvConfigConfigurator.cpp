// CvConfig::runConfigurator: the configurator run that refreshes the
// machine's configuration segment before a process reads its configuration.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "config/CvConfig.h"
#include "thread/Event.h"
#include "thread/FileDesc.h"
#include "thread/Process.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
// How long a killed configurator may take to be reaped.
constexpr int kReapMs = 10000;

// Nothing of its own between fork and exec: the manager may start it
// without copying the caller.
class ConfiguratorProcess : public Process {
 public:
  bool execOnly() const override { return true; }
};

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Reads the child's output until the end of the pipe or the deadline;
// false when the deadline came first.
bool collect(FileDesc& from, std::chrono::steady_clock::time_point deadline, std::string& out) {
  char buf[4096];
  for (;;) {
    pollfd p{from.fd(), POLLIN, 0};
    int rc;
    {
      // A run may take as long as its bound: a caller that holds the
      // thread control (a transaction, a reconfiguration) does not hold
      // up the process's other threads meanwhile.
      Thread::BlockingSection waiting;
      rc = poll(&p, 1, remaining_ms(deadline));
    }
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    ssize_t n = from.read(buf, sizeof buf);
    if (n <= 0) return true;
    // Read on past the limit, so that a talkative run never blocks on a
    // full pipe.
    size_t room =
        CvConfig::kConfiguratorOutputLimit - std::min(out.size(), CvConfig::kConfiguratorOutputLimit);
    out.append(buf, std::min(room, static_cast<size_t>(n)));
  }
}

// -1: the end could not be collected (someone else reaped the child).
int result_of(int status) {
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
}  // namespace

int CvConfig::runConfigurator(const string& program, string& output, int wait_ms) {
  output = string();
  const char* path = program.c_str();
  std::string out;
  int result = -1;
  int status = -1;
  // The pipe's write end and the null input are the child's; this side
  // closes its copies once the child has them.
  FileDesc* pipe_ends[2] = {nullptr, nullptr};
  FileDesc* null_in = FileDesc::open("/dev/null", O_RDONLY);
  if (!null_in || FileDesc::pipe(pipe_ends) != 0) {
    int e = errno;
    delete null_in;
    dprintfx(D_ALWAYS, "The configurator %s cannot be started: no pipe for its output: %s.\n", path,
             strerror(e));
    return -1;
  }
  {
    // The event outlives the process record: the record's end detaches the
    // child before the event goes.
    Event ended;
    ConfiguratorProcess child;
    FileDesc* slots[3] = {null_in, pipe_ends[1], pipe_ends[1]};
    char* argv[] = {const_cast<char*>(path), nullptr};
    int pid = child.spawnv(&ended, 3, slots, path, argv);
    int start_errno = errno;
    delete null_in;
    delete pipe_ends[1];
    if (pid < 0) {
      delete pipe_ends[0];
      dprintfx(D_ALWAYS, "The configurator %s cannot be started: %s.\n", path, strerror(start_errno));
      return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
    bool drained = collect(*pipe_ends[0], deadline, out);
    delete pipe_ends[0];
    if (drained && ended.wait(remaining_ms(deadline), &status)) {
      result = result_of(status);
    } else {
      // Not yet reaped, so the pid is still the child's.
      if (!ended.is_posted()) kill(pid, SIGKILL);
      if (!ended.wait(kReapMs, &status))
        dprintfx(D_ALWAYS, "The configurator %s (pid %d) was killed and has not ended yet.\n", path, pid);
      result = -2;
    }
  }
  output = out.c_str();
  if (result == 0) {
    dprintfx(D_FULLDEBUG, "The configurator %s refreshed the configuration segment.\n", path);
    return 0;
  }
  std::string why;
  if (result == -2)
    why = "did not end within " + std::to_string(wait_ms < 0 ? 0 : wait_ms) + " ms and was killed";
  else if (result == -1)
    why = "ended unseen";
  else if (WIFSIGNALED(status))
    why = "was ended by signal " + std::to_string(WTERMSIG(status));
  else
    why = "ended with exit code " + std::to_string(result);
  dprintfx(D_ALWAYS, "The configurator %s %s; the configuration segment is read as it stands.\n", path,
           why.c_str());
  if (!out.empty()) dprintfx(D_ALWAYS, "The configurator said:\n%s\n", out.c_str());
  return result;
}
