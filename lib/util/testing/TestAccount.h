// Accounts for tests that run as root: made and removed with the system's
// account tools, retried while another test process holds the account
// database's lock (tests run in parallel processes). The tools run from an
// argument vector, never through a shell.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <string>

#include "util/testing/RunQuiet.h"

// Whether the account name exists once the call returns (made with the
// home directory and shell given when it did not exist).
inline bool make_test_account(const std::string& name, const std::string& home = "/nonexistent",
                              const std::string& shell = "/bin/sh") {
  for (int tries = 0; tries < 100 && !getpwnam(name.c_str()); ++tries) {
    if (run_quiet({"useradd", "-M", "-d", home, "-s", shell, "--", name}) == 0) break;
    usleep(100 * 1000);
  }
  return getpwnam(name.c_str()) != nullptr;
}

inline void remove_test_account(const std::string& name) {
  for (int tries = 0; tries < 100 && getpwnam(name.c_str()); ++tries) {
    if (run_quiet({"userdel", "--", name}) == 0) break;
    usleep(100 * 1000);
  }
}
