#include "KparCleanup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "util/Debug.h"

extern char** environ;

namespace {

// Starts argv with out (when not -1) as its standard output; the pid, or -1
// (logged).
pid_t spawn(const KparCleanup::Command& cmd, int out) {
  std::vector<char*> argv;
  for (const std::string& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out >= 0) posix_spawn_file_actions_adddup2(&fa, out, STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
  // Framework threads block SIGCHLD and the process ignores SIGPIPE; neither
  // belongs to the program.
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
  int rc = posix_spawn(&pid, argv[0], &fa, &sa, argv.data(), environ);
  posix_spawnattr_destroy(&sa);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    dprintfx(D_ALWAYS, "Cannot run %s: errno=%d [%s]\n", argv[0], rc, strerror(rc));
    return -1;
  }
  return pid;
}

// Only this pid is waited for: the framework's process manager reaps the
// children it started itself.
void wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::vector<KparCleanup::Command> KparCleanup::plan(const std::string& listing,
                                                    const std::string& job_id) const {
  std::vector<Command> out;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(pos, end - pos);
    pos = end + 1;
    // Fields as colon-separated columns: the name, then the state letter.
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::string state;
    if (colon != std::string::npos) state = line.substr(colon + 1, line.find(':', colon + 1) - colon - 1);
    Command stop = {programs_.stop, "-F", name};
    if (state == "B") {
      out.push_back(stop);
      continue;
    }
    if (name.substr(0, name.find('-')) != job_id) continue;
    if (state == "F") {
      out.push_back({programs_.resume, name});
      out.push_back(stop);
    } else if (state == "P") {
      out.push_back({programs_.kill, name});
    } else if (state == "A") {
      out.push_back(stop);
    }
  }
  return out;
}

void KparCleanup::run(const std::string& job_id) const {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    dprintfx(D_ALWAYS, "Cannot list the workload partitions: errno=%d [%s]\n", errno, strerror(errno));
    return;
  }
  pid_t lister = spawn({programs_.list, "-c"}, p[1]);
  close(p[1]);
  std::string listing;
  char buf[4096];
  for (;;) {
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    listing.append(buf, static_cast<size_t>(n));
  }
  close(p[0]);
  if (lister < 0) return;
  wait_for(lister);
  for (const Command& c : plan(listing, job_id)) {
    pid_t pid = spawn(c, -1);
    if (pid > 0) wait_for(pid);
  }
}
