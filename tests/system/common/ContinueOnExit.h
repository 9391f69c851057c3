// ContinueOnExit continues a stopped process (SIGCONT) when it goes, so a
// test that stops a daemon lets it run again on every path, a failed
// ASSERT's early return included. It does not own or reap the process.
// Not thread-safe.
#pragma once

#include <signal.h>
#include <sys/types.h>

class ContinueOnExit {
 public:
  explicit ContinueOnExit(pid_t pid) : pid_(pid) {}
  ~ContinueOnExit() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }
  ContinueOnExit(const ContinueOnExit&) = delete;
  ContinueOnExit& operator=(const ContinueOnExit&) = delete;

 private:
  pid_t pid_;
};
