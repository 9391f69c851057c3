#include "base_class/RootOnlyFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::string directoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string uidText(unsigned uid) {
  return "is owned by uid " + std::to_string(uid) + ", neither root nor uid " +
         std::to_string(static_cast<unsigned>(geteuid()));
}

}  // namespace

bool RootOnlyFile::trustedOwner(unsigned uid) {
  return uid == 0 || uid == static_cast<unsigned>(geteuid());
}

bool RootOnlyFile::directoryFit(const std::string& dir, bool file_exists, std::string* why) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    if (!file_exists && errno == ENOENT) return true;
    *why = "is in the directory " + dir + ", which cannot be examined: " + strerror(errno);
    return false;
  }
  if (!trustedOwner(st.st_uid)) {
    *why = "is in the directory " + dir + ", which " + uidText(st.st_uid);
    return false;
  }
  bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (others_write && (!file_exists || !(st.st_mode & S_ISVTX))) {
    *why = "is in the directory " + dir + ", which its group or others can write";
    return false;
  }
  return true;
}

bool RootOnlyFile::fit(int fd, const char* path, bool secret, std::string* why) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *why = std::string("cannot be examined: ") + strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "is not a regular file";
    return false;
  }
  if (!trustedOwner(st.st_uid)) {
    *why = uidText(st.st_uid);
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    *why = "can be written by its group or others";
    return false;
  }
  if (secret && (st.st_mode & (S_IRGRP | S_IROTH))) {
    *why = "holds a password and can be read by its group or others";
    return false;
  }
  // The directory of the file actually read: the path with its links
  // resolved, which must still lead to the same file.
  char real[PATH_MAX];
  struct stat named;
  if (!path || !realpath(path, real) || stat(real, &named) != 0 || named.st_dev != st.st_dev ||
      named.st_ino != st.st_ino) {
    *why = "was replaced while it was read";
    return false;
  }
  return directoryFit(directoryOf(real), true, why);
}

bool RootOnlyFile::fitOrAbsent(const char* path, std::string* why) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int err = errno;
    if (err != ENOENT) {
      *why = std::string("cannot be opened: ") + strerror(err);
      return false;
    }
    struct stat link;
    if (lstat(path, &link) == 0) {
      *why = "is a symbolic link to a file that does not exist";
      return false;
    }
    // Nobody else may be able to put the file there later.
    std::string dir = directoryOf(path);
    char real[PATH_MAX];
    if (realpath(dir.c_str(), real)) dir = real;
    return directoryFit(dir, false, why);
  }
  bool ok = fit(fd, path, false, why);
  close(fd);
  return ok;
}
