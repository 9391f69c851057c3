// run_command runs an administrative command program from an argument
// vector (no shell) with CORVA_CONFIG set to config (unset when empty), its
// standard input /dev/null and its standard output and error captured
// together in printed. Answers the exit code, or -1 when it could not be
// started or did not end within timeout_ms (it is then killed and reaped).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "util/testing/BoundedChild.h"
#include "util/testing/FileText.h"

inline int run_command(const std::vector<std::string>& args, const std::string& config, const std::string& capture,
                       std::string& printed, int timeout_ms = 60000) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    if (config.empty()) {
      unsetenv("CORVA_CONFIG");
    } else {
      setenv("CORVA_CONFIG", config.c_str(), 1);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int code = child_exit_code(child, timeout_ms);
  printed = read_file(capture);
  return code;
}
