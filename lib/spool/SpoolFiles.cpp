#include "spool/SpoolFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int sync_directory(const string& dir) {
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return -1;
  int rc = ::fsync(d);
  int saved = errno;
  ::close(d);
  errno = saved;
  return (rc == 0 || errno == EINVAL) ? 0 : -1;
}

string join_path(const string& dir, const string& name) {
  if (dir.length() > 0 && dir[dir.length() - 1] == '/') return dir + name;
  return dir + "/" + name;
}
