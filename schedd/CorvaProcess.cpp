#include "CorvaProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "net/PeerIdentity.h"
#include "util/Debug.h"

namespace {
// The account's identity as the account database gives it, checked in the
// parent so that the child asks the database nothing.
void look_up(const string& account, Credential& identity, int& uid, int& gid) {
  string why;
  if (identity.initFromName(account.c_str()) != Credential::CRED_OK || identity.verifyGroups(why) != 0)
    return;
  uid = static_cast<int>(identity.uid());
  gid = static_cast<int>(identity.gid());
}
}  // namespace

CorvaProcess::CorvaProcess() : CorvaProcess(PeerIdentity::productAccount()) {}

CorvaProcess::CorvaProcess(const string& account) : account_(account) {
  look_up(account_, identity_, uid, gid);
}

CorvaProcess::~CorvaProcess() = default;

void CorvaProcess::childReport(int fd, const char* format, ...) {
  // The child of a threaded daemon: no stdio, whose locks another thread
  // may have held at the fork.
  char line[512];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n <= 0) return;
  size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  for (size_t done = 0; done < len;) {
    ssize_t w = write(fd, line + done, len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

void CorvaProcess::gainRoot() {
  if (geteuid() == 0 || seteuid(0) == 0) return;
  childReport(2, "Error: cannot set uid to %d. errno = %d\n", 0, errno);
  _exit(-1);
}

int CorvaProcess::takeIdentity() {
  // A lookup that failed leaves -1: refused without a call.
  if (uid < 0 || gid < 0) return EINVAL;
  if (identity_.setProcessCredentials(0) != Credential::CRED_OK) return errno ? errno : EPERM;
  return 0;
}

void CorvaProcess::initialize() {
  gainRoot();
  int err = takeIdentity();
  if (err == 0) return;
  if (dprintf_flag_is_set(kSetpcredFailureCategory)) {
    int fd = open(kSetpcredFailureFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      childReport(fd, "DANGER, setpcred(%s, PellorCredOverride), FAILED with errno = %d.\n", account_.c_str(),
                  err);
      close(fd);
    }
  }
  abort();
}
