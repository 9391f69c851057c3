// Accounts for tests that run as root: made and removed with the system's
// account tools, retried while another test process holds the account
// database's lock (tests run in parallel processes).
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// Whether the account name exists once the call returns (made with the
// home directory and shell given when it did not exist).
inline bool make_test_account(const std::string& name, const std::string& home = "/nonexistent",
                              const std::string& shell = "/bin/sh") {
  std::string cmd = "useradd -M -d " + home + " -s " + shell + " " + name + " >/dev/null 2>&1";
  for (int tries = 0; tries < 100 && !getpwnam(name.c_str()); ++tries) {
    if (system(cmd.c_str()) == 0) break;
    usleep(100 * 1000);
  }
  return getpwnam(name.c_str()) != nullptr;
}

inline void remove_test_account(const std::string& name) {
  std::string cmd = "userdel " + name + " >/dev/null 2>&1";
  for (int tries = 0; tries < 100 && getpwnam(name.c_str()); ++tries) {
    if (system(cmd.c_str()) == 0) break;
    usleep(100 * 1000);
  }
}
