// Test helper: waits for a forked child at most timeout_ms, killing it when
// it does not end in time, so a test never hangs on a stuck child. Answers
// true with *status set when the child ended by itself.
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
