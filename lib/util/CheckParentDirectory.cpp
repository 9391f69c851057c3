#include "util/CheckParentDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {
// The directory part of path: "." for a bare name, "/" for a name directly
// under the root. Trailing slashes do not make a name of their own.
std::string parent_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::string::size_type slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  std::string dir = p.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir.empty() ? "/" : dir;
}

int effective_access(const std::string& path, int how) {
  return faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0 ? 0 : errno;
}
}  // namespace

int checkParentDirectory(const char* path, int mode) {
  if (!path) return EINVAL;
  if (!*path) return ENOENT;
  std::string dir = parent_of(path);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (int err = effective_access(dir, X_OK)) return err;
  // An existing file is written where it is; only a new one needs room.
  if (stat(path, &st) == 0) return 0;
  if (errno != ENOENT) return errno;
  return effective_access(dir, W_OK | X_OK);
}
