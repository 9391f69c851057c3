// Test helpers for children a test forks.
// wait_child waits for a forked child at most timeout_ms, killing it when it
// does not end in time, so a test never hangs on a stuck child; it answers
// true with *status set when the child ended by itself.
// child_exit_code answers the child's exit code (128 + the signal for a
// child that a signal ended), or -1 when it did not end in time.
// ScopedChild owns a child's pid: when it goes (a test that returns early
// through a failed ASSERT included) a child still there is killed and
// reaped, so no test leaves a process behind. Not thread-safe.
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

class ScopedChild {
 public:
  explicit ScopedChild(pid_t pid = -1) : pid_(pid) {}
  ~ScopedChild() { reset(); }
  ScopedChild(const ScopedChild&) = delete;
  ScopedChild& operator=(const ScopedChild&) = delete;

  pid_t get() const { return pid_; }
  explicit operator bool() const { return pid_ > 0; }

  // Kills and reaps the child held (if any), then holds pid.
  void reset(pid_t pid = -1) {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = pid;
  }
  // Gives up the child held without killing it (one the caller reaped).
  pid_t release() {
    pid_t p = pid_;
    pid_ = -1;
    return p;
  }
  // wait_child and child_exit_code on the child held; it is reaped either
  // way and no longer held.
  bool wait(int* status, int timeout_ms = 20000) {
    if (pid_ <= 0) return false;
    bool ended = wait_child(pid_, status, timeout_ms);
    pid_ = -1;
    return ended;
  }
  int exit_code(int timeout_ms = 20000) {
    if (pid_ <= 0) return -1;
    int code = child_exit_code(pid_, timeout_ms);
    pid_ = -1;
    return code;
  }

 private:
  pid_t pid_;
};
