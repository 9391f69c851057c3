#include "CkptFileList.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/PeerIdentity.h"
#include "util/Debug.h"

namespace {
// The product account's uid and gid; false when it has none.
bool product_ids(uid_t& uid, gid_t& gid) {
  string name = PeerIdentity::productAccount();
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &found) != 0 || !found) return false;
  uid = found->pw_uid;
  gid = found->pw_gid;
  return true;
}
}  // namespace

int openCkptFileList(const string& path) {
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    // Made meanwhile or before: only ever opened then, never handed over
    // again.
    return errno == EEXIST ? open(path.c_str(), flags) : -1;
  }
  uid_t uid;
  gid_t gid;
  if (product_ids(uid, gid) && fchown(fd, uid, gid) != 0)
    dprintfx(D_ALWAYS, "CkptFileCleanup: cannot give the new file %s to %s, errno = %d [%s].\n", path.c_str(),
             PeerIdentity::productAccount().c_str(), errno, strerror(errno));
  return fd;
}
