// Accounts and groups for tests that run as root: made and removed with the
// system's account tools, retried while another test process holds the account
// database's lock (tests run in parallel processes). The tools run from an
// argument vector, never through a shell.
#pragma once

#include <grp.h>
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

// Whether the group database lists member in the group name.
inline bool test_group_has(const std::string& name, const std::string& member) {
  const group* g = getgrnam(name.c_str());
  if (!g) return false;
  for (char** m = g->gr_mem; *m; ++m)
    if (member == *m) return true;
  return false;
}

// Whether the group name exists with member in its member list once the
// call returns (made and joined when it was not so).
inline bool make_test_group(const std::string& name, const std::string& member) {
  for (int tries = 0; tries < 100 && !getgrnam(name.c_str()); ++tries) {
    if (run_quiet({"groupadd", "--", name}) == 0) break;
    usleep(100 * 1000);
  }
  for (int tries = 0; tries < 100 && getgrnam(name.c_str()) && !test_group_has(name, member); ++tries) {
    if (run_quiet({"usermod", "-a", "-G", name, "--", member}) == 0) break;
    usleep(100 * 1000);
  }
  return test_group_has(name, member);
}

inline void remove_test_group(const std::string& name) {
  for (int tries = 0; tries < 100 && getgrnam(name.c_str()); ++tries) {
    if (run_quiet({"groupdel", "--", name}) == 0) break;
    usleep(100 * 1000);
  }
}
