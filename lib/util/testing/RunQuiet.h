// Test helper: run_quiet runs a program from an argument vector, never
// through a shell, so no word of it is parsed again whatever it holds. Its
// standard input is /dev/null and its output is thrown away. args[0] is
// looked up in PATH when it holds no slash. Answers the exit code (128 + the
// signal for a program that a signal ended, 127 when it could not be
// executed), or -1 when it could not be started or did not end within
// timeout_ms (it is then killed).
// Safe to call with other threads running: the child only execs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "util/testing/BoundedChild.h"

inline int run_quiet(const std::vector<std::string>& args, int timeout_ms = 30000) {
  if (args.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return child_exit_code(child, timeout_ms);
}
