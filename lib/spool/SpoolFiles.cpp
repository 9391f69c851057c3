#include "spool/SpoolFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "thread/Thread.h"

namespace {
bool injected_sync_failure() {
  const char* flag = getenv("CORVA_TEST_SYNC_FAIL");
  if (!flag || !*flag) return false;
  struct stat st;
  return stat(flag, &st) == 0;
}
}  // namespace

int sync_directory(const string& dir) {
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return -1;
  int rc = sync_file(d, true);
  int saved = errno;
  ::close(d);
  errno = saved;
  return (rc == 0 || errno == EINVAL) ? 0 : -1;
}

int sync_file(int fd, bool metadata) {
  // A flush may take milliseconds on a busy disk: the other threads run on
  // meanwhile, instead of queueing for the control behind it.
  if (injected_sync_failure()) {
    errno = EIO;
    return -1;
  }
  int rc, err;
  {
    Thread::BlockingSection wait;
    rc = metadata ? ::fsync(fd) : ::fdatasync(fd);
    err = errno;
  }
  errno = err;
  return rc;
}

string join_path(const string& dir, const string& name) {
  if (dir.length() > 0 && dir[dir.length() - 1] == '/') return dir + name;
  return dir + "/" + name;
}
