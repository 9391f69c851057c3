#include "api/common/RunAndWait.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Closes every descriptor from first to last (to the highest when last is
// ~0U); system calls only, as in a forked child.
void close_span(unsigned first, unsigned last) {
  if (first > last) return;
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
  struct rlimit rl;
  unsigned high = 65536;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    high = static_cast<unsigned>(rl.rlim_cur);
  for (unsigned fd = first; fd <= last && fd < high; ++fd) close(static_cast<int>(fd));
}

// Closes every descriptor above low except keep.
void close_above(int low, int keep) {
  unsigned first = static_cast<unsigned>(low) + 1;
  unsigned k = static_cast<unsigned>(keep);
  if (keep < low + 1) {
    close_span(first, ~0U);
    return;
  }
  if (k > first) close_span(first, k - 1);
  close_span(k + 1, ~0U);
}

}  // namespace

int run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (child == 0) {
    // The program starts as from a clean process, whatever the caller
    // itself inherited: no signal blocked, SIGPIPE and SIGCHLD at their
    // default, and no descriptor of the caller's above 2 but the report
    // pipe.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    close_above(2, report[1]);
    execv(args[0], args.data());
    int e = errno;
    ssize_t ignored = write(report[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int e = 0;
  ssize_t n;
  do {
    n = read(report[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(child, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (n > 0 || r != child) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}
