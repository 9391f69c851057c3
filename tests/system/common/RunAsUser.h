// Runs a program as another user for the system tests: fork, drop to uid and
// gid (supplementary groups cleared), change to dir, set the environment
// variables given, exec, and collect what the program printed on its
// standard output. Bounded: a program still running after timeout_ms is
// killed. Answers its exit status, or -1 when it could not be run, did not
// exit normally or was killed. Needs root to change users.
//
// on_thread_as runs code of the test itself as another user (see below).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/testing/BoundedChild.h"

inline int run_as_user(uid_t uid, gid_t gid, const std::string& dir, const char* program,
                       const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env, std::string& printed,
                       int timeout_ms = 30000) {
  int out[2];
  // Close-on-exec: a program that another thread of the test starts
  // meanwhile (a daemon) must not keep this run's pipe open after the run
  // has ended. The child's standard output is a copy without the flag.
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(120);
    if (chdir(dir.c_str()) != 0) _exit(121);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  close(out[1]);
  printed.clear();
  // The output is read against the deadline too: a child (or one of its
  // own) that keeps the pipe open does not hold the test.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[256];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      kill(child, SIGKILL);
      break;
    }
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    printed.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  int status = 0;
  if (!wait_child(child, &status, left.count() > 0 ? static_cast<int>(left.count()) : 1000) || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

// Runs fn on a thread of its own whose effective user and group are uid and
// gid (supplementary groups cleared) and answers what fn answered, or failed
// when the identity could not be taken. The raw system calls change the
// calling thread alone, where the C library's change every thread of the
// process: a peer learns the user from the connection (the threads that fn
// starts inherit the identity) while the rest of the test stays root. A
// forked child of the test would have to start its threads with the locks
// that other threads held at the fork. Needs root.
template <class R>
R on_thread_as(uid_t uid, gid_t gid, R failed, const std::function<R()>& fn) {
  R result = failed;
  std::thread t([&] {
    if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setresgid, -1, gid, -1) != 0 ||
        syscall(SYS_setresuid, -1, uid, -1) != 0)
      return;
    result = fn();
  });
  t.join();
  return result;
}
