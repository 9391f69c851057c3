// CapturedRun: a command a system test runs as a child of its own, with the
// child's standard output and error going together to one file.
//
// The argument vector and the environment (the test's own, less the
// variables in unset, with those in set added; a later entry of set wins)
// are made before the fork, so the child calls nothing that may allocate
// while the test's other threads run. When as_user is set, the child clears
// its supplementary groups, takes gid and uid and changes to dir (that needs
// root). The child's own failures end it with 126 (out could not be
// opened), 120 (the identity could not be taken), 121 (dir could not be
// entered) or 127 (program could not be run).
//
// start answers the child's pid, or -1 when there is no child; the caller
// owns and reaps it. run starts the child, waits for it at most timeout_ms
// (killing and reaping it when it does not end), sets printed to what the
// file holds and answers the exit code (128 + the signal when a signal
// ended it), or -1 when it could not be started or did not end in time.
// A value is not shared between threads while it runs.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "util/testing/BoundedChild.h"
#include "util/testing/FileText.h"

extern char** environ;

struct CapturedRun {
  std::string program;
  std::vector<std::string> argv;
  std::string out;
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> unset;
  bool as_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string dir;

  pid_t start() const {
    std::vector<std::string> env_words;
    for (char** e = environ; *e; ++e)
      if (!named(*e)) env_words.push_back(*e);
    for (size_t i = 0; i < set.size(); ++i) {
      bool later = false;
      for (size_t j = i + 1; j < set.size(); ++j) later = later || set[j].first == set[i].first;
      if (!later) env_words.push_back(set[i].first + "=" + set[i].second);
    }
    std::vector<char*> envp;
    for (std::string& w : env_words) envp.push_back(&w[0]);
    envp.push_back(nullptr);
    std::vector<std::string> arg_words = argv;
    std::vector<char*> args;
    for (std::string& w : arg_words) args.push_back(&w[0]);
    args.push_back(nullptr);
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      dup2(fd, 2);
      if (as_user) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(120);
        if (chdir(dir.c_str()) != 0) _exit(121);
      }
      execve(program.c_str(), args.data(), envp.data());
      _exit(127);
    }
    return child < 0 ? -1 : child;
  }

  int run(std::string& printed, int timeout_ms = 60000) const {
    pid_t child = start();
    int rc = child < 0 ? -1 : child_exit_code(child, timeout_ms);
    printed = read_file(out);
    return rc;
  }

 private:
  // Whether the environment entry entry ("NAME=value") is one of the
  // variables set or unset names.
  bool named(const char* entry) const {
    const char* eq = std::strchr(entry, '=');
    std::string name = eq ? std::string(entry, static_cast<size_t>(eq - entry)) : std::string(entry);
    for (const auto& [n, v] : set)
      if (n == name) return true;
    for (const std::string& n : unset)
      if (n == name) return true;
    return false;
  }
};
