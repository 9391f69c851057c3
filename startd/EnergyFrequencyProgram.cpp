#include "EnergyFrequencyProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "util/Debug.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
constexpr char kTagVariable[] = "CVENERGYTAGINFO";

// The daemon's environment with CVENERGYTAGINFO=tag in place of any
// CVENERGYTAGINFO it has.
std::vector<std::string> program_environment(const string& tag) {
  std::vector<std::string> env;
  const size_t n = strlen(kTagVariable);
  for (char** e = environ; e && *e; ++e)
    if (strncmp(*e, kTagVariable, n) != 0 || (*e)[n] != '=') env.emplace_back(*e);
  env.push_back(std::string(kTagVariable) + "=" + tag.c_str());
  return env;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads fd to its end (or the deadline): the first line into first.
// False when the deadline passed first.
bool read_output(int fd, Clock::time_point deadline, std::string& first) {
  bool line_done = false;
  char buf[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int left = remaining_ms(deadline);
    if (left == 0) return false;
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    for (ssize_t i = 0; i < got && !line_done; ++i) {
      if (buf[i] == '\n' || first.size() >= EnergyFrequencyProgram::kMaxLine)
        line_done = true;
      else
        first.push_back(buf[i]);
    }
  }
}

// The child's wait status, killing it at the deadline; -1 when it could
// not be waited for or was killed.
int wait_child(pid_t pid, Clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return st;
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(100)) pause *= 2;
  }
}
}  // namespace

int EnergyFrequencyProgram::run(const string& command, const string& tag, string& line) {
  line = string();
  if (command.empty()) return -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    dprintfx(D_ALWAYS, "EnergyFrequencyProgram: cannot make a pipe for %s: %s\n", command.c_str(),
             strerror(errno));
    return -1;
  }
  std::vector<std::string> env = program_environment(tag);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string text = command.c_str();
  char sh[] = "/bin/sh", dash_c[] = "-c";
  char* argv[] = {sh, dash_c, text.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
  // The daemon ignores SIGPIPE and may block signals on this thread; both
  // would survive the exec.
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
  int rc = posix_spawn(&pid, sh, &fa, &sa, argv, envp.data());
  posix_spawnattr_destroy(&sa);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    dprintfx(D_ALWAYS, "EnergyFrequencyProgram: cannot run %s: %s\n", command.c_str(), strerror(rc));
    return -1;
  }
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(kTimeLimitSeconds);
  std::string first;
  bool ended = read_output(fds[0], deadline, first);
  close(fds[0]);
  line = string(first.c_str());
  int st = wait_child(pid, ended ? deadline : Clock::now());
  if (!ended || st < 0) {
    dprintfx(D_ALWAYS, "EnergyFrequencyProgram: %s did not end in time and was killed.\n", command.c_str());
    return -1;
  }
  return 0;
}

int EnergyFrequencyProgram::frequency(const string& line) {
  const char* p = line.c_str();
  char* end = nullptr;
  errno = 0;
  long v = strtol(p, &end, 10);
  if (end == p || errno != 0 || v <= 0 || v > INT_MAX) return 0;
  return static_cast<int>(v);
}
