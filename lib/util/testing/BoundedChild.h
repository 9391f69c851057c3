// Test helpers: wait_child waits for a forked child at most timeout_ms,
// killing it when it does not end in time, so a test never hangs on a stuck
// child; it answers true with *status set when the child ended by itself.
// child_exit_code answers the child's exit code (128 + the signal for a
// child that a signal ended), or -1 when it did not end in time.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

inline bool wait_child(pid_t child, int* status, int timeout_ms = 20000) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    pid_t r = waitpid(child, status, WNOHANG);
    if (r == child) return true;
    if (r < 0) return false;
    timespec t{0, 10 * 1000 * 1000};
    nanosleep(&t, nullptr);
  }
  kill(child, SIGKILL);
  waitpid(child, status, 0);
  return false;
}

inline int child_exit_code(pid_t child, int timeout_ms = 20000) {
  int status = 0;
  if (!wait_child(child, &status, timeout_ms)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
