#include "api/common/cvsetpenv.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "job/Credential.h"

namespace {
// Writes the failure and answers -1 with errno still the failure's.
int fail(const char* user, const std::string& what, int err) {
  fprintf(stderr, "cvsetpenv: %s for user %s: errno=%d [%s]\n", what.c_str(), user ? user : "(none)", err,
          strerror(err));
  fflush(stderr);
  errno = err;
  return -1;
}

const char* switch_failure(int code) {
  switch (code) {
    case Credential::CRED_SETGROUPS_FAILED:
      return "cannot set the supplementary groups";
    case Credential::CRED_SETGID_FAILED:
      return "cannot set the group id";
    case Credential::CRED_SETUID_FAILED:
      return "cannot set the user id";
    default:
      return "cannot switch the identity";
  }
}

// Finishes the switch to cred's identity; 0 or a failure already reported.
int switch_identity(const char* user, Credential& cred) {
  uid_t ruid, euid, suid;
  if (getresuid(&ruid, &euid, &suid) != 0) return fail(user, "cannot read the process's user ids", errno);
  uid_t target = cred.uid();
  // The caller has switched already; its groups may be the job's own choice.
  if (euid != 0 && ruid == target && euid == target && suid == target) return 0;
  bool regained = false;
  if (euid != 0 && (ruid == 0 || suid == 0)) {
    if (seteuid(0) != 0) return fail(user, "cannot regain root to switch the identity", errno);
    regained = true;
  }
  if (geteuid() != 0) return fail(user, "cannot switch from uid " + std::to_string(euid), EPERM);
  int rc = cred.setProcessCredentials(0);
  if (rc == Credential::CRED_OK) return 0;
  int err = errno;
  // The caller goes on with the identity it had, not with root.
  if (regained && seteuid(euid) != 0) abort();
  return fail(user, switch_failure(rc), err);
}

bool replaced(const char* entry) {
  return strncmp(entry, "USER=", 5) == 0 || strncmp(entry, "HOME=", 5) == 0 ||
         strncmp(entry, "SHELL=", 6) == 0;
}
}  // namespace

int cvsetpenv(const char* user, int mode, char* const* env, char* const* argv) {
  if (!user || !*user) return fail(user, "no user name", EINVAL);
  if (mode != CV_SETPENV_PROCESS && mode != CV_SETPENV_TASK)
    return fail(user, "unknown mode " + std::to_string(mode), EINVAL);
  if (!argv || !argv[0] || !*argv[0]) return fail(user, "no program", EINVAL);

  Credential cred;
  int found = cred.initFromName(user);
  if (found != Credential::CRED_OK)
    return fail(user,
                found == Credential::CRED_UNKNOWN_USER ? "the user is not known on this machine"
                                                       : "cannot read the user's groups",
                errno ? errno : ENOENT);

  std::vector<std::string> entries;
  for (char* const* e = env; e && *e; ++e)
    if (!replaced(*e)) entries.emplace_back(*e);
  entries.push_back(std::string("USER=") + cred.userName().c_str());
  entries.push_back(std::string("HOME=") + cred.homeDir().c_str());
  entries.push_back(std::string("SHELL=") + (cred.shell().empty() ? "/bin/sh" : cred.shell().c_str()));
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  if (switch_identity(user, cred) != 0) return -1;
  execve(argv[0], argv, envp.data());
  return fail(user, std::string("cannot execute ") + argv[0], errno);
}
