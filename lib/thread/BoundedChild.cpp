#include "thread/BoundedChild.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// Reads fd to its end or to the deadline, keeping the first cap bytes.
// True when the end was reached.
bool read_output(int fd, Clock::time_point deadline, size_t cap, BoundedChild::Result& result) {
  char buf[4096];
  for (;;) {
    int left = remaining_ms(deadline);
    if (left == 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // A read error other than EINTR on our own pipe ends the output as well.
    if (got <= 0) return true;
    size_t keep = result.output.size() < cap ? cap - result.output.size() : 0;
    if (keep > static_cast<size_t>(got)) keep = static_cast<size_t>(got);
    result.output.append(buf, keep);
    if (keep < static_cast<size_t>(got)) result.truncated = true;
  }
}

// Waits for pid until the deadline, then kills and reaps it.
void wait_child(pid_t pid, Clock::time_point deadline, BoundedChild::Result& result) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result.outcome = BoundedChild::Outcome::kEnded;
      result.status = status;
      return;
    }
    if (r < 0 && errno != EINTR) {
      result.outcome = BoundedChild::Outcome::kWaitFailed;
      result.error = errno;
      return;
    }
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      result.outcome = BoundedChild::Outcome::kKilled;
      while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (r == pid)
        result.status = status;
      else
        result.error = errno;
      return;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(100)) pause *= 2;
  }
}

// Starts the child with out_fd (when not -1) as its standard output, and as
// its standard error too when both is set. The pid, or -1 with *error.
pid_t spawn(const BoundedChild::Options& o, int out_fd, bool both, int* error) {
  std::vector<char*> argv;
  for (const std::string& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (o.env) {
    for (const std::string& e : *o.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (o.stdin_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, o.stdin_fd, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO);
    if (both) posix_spawn_file_actions_adddup2(&fa, out_fd, STDERR_FILENO);
  }
  // None of the daemon's sockets or files reach the program.
  posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
  // The daemon ignores SIGPIPE and framework threads block signals; an
  // ignored disposition and the mask would survive the exec.
  posix_spawnattr_t sa;
  posix_spawnattr_init(&sa);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&sa, &defaults);
  posix_spawnattr_setsigmask(&sa, &none);
  posix_spawnattr_setflags(&sa, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  char** env = o.env ? envp.data() : environ;
  int rc = o.search_path ? posix_spawnp(&pid, argv[0], &fa, &sa, argv.data(), env)
                         : posix_spawn(&pid, argv[0], &fa, &sa, argv.data(), env);
  posix_spawnattr_destroy(&sa);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    *error = rc;
    return -1;
  }
  return pid;
}

}  // namespace

pid_t BoundedChild::start(const Options& options, int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  if (options.argv.empty()) {
    *error = EINVAL;
    return -1;
  }
  return spawn(options, -1, false, error);
}

BoundedChild::Result BoundedChild::run(const Options& options) {
  Result result;
  if (options.argv.empty()) {
    result.error = EINVAL;
    return result;
  }
  int fds[2] = {-1, -1};
  bool capture = options.capture != Capture::kNone;
  if (capture && pipe2(fds, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  result.pid = spawn(options, fds[1], options.capture == Capture::kStdoutAndStderr, &result.error);
  if (capture) close(fds[1]);
  if (result.pid < 0) {
    if (capture) close(fds[0]);
    return result;
  }
  Clock::time_point deadline = Clock::now() + options.time_limit;
  if (capture) {
    result.complete = read_output(fds[0], deadline, options.output_cap, result);
    close(fds[0]);
  }
  wait_child(result.pid, deadline, result);
  return result;
}
