/*
 * Decides whether a file, and every step on the way to it, is out of reach of other users. fit()
 * judges an open descriptor by owner and mode, then has pathFit() walk the path from "/" and
 * checks that the walk ends at the same file. fitOrAbsent() opens the file for fit(), or, when
 * there is none, uses the same walk to see that nobody else could create it. Each refusal writes
 * its reason through why, which must not be null.
 */
#include "base_class/RootOnlyFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

// "/etc/ssl" gives "/etc"; "/etc" and "/" both give "/", so ".." never climbs above the root.
std::string parentOf(const std::string& dir) {
  std::string::size_type slash = dir.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return dir.substr(0, slash);
}

// Puts the components of path in front of rest, in order.
void prependComponents(const std::string& path, std::deque<std::string>* rest) {
  // Empty components are dropped: "/a//b/" yields a, b. Collecting them in parts first keeps their
  // order when they go in front of rest.
  std::deque<std::string> parts;
  std::string::size_type at = 0;
  while (at <= path.size()) {
    std::string::size_type slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  rest->insert(rest->begin(), parts.begin(), parts.end());
}

// A failed getresuid counts as privileged, which leaves root as the one accepted owner.
bool privileged() {
  uid_t r, e, s;
  if (getresuid(&r, &e, &s) != 0) return true;
  return r == 0 || e == 0 || s == 0;
}

std::string ownerText(unsigned uid) {
  std::string text = "is owned by uid " + std::to_string(uid) + ", neither root";
  if (!privileged()) text += " nor uid " + std::to_string(static_cast<unsigned>(geteuid()));
  return text;
}

}  // namespace

bool RootOnlyFile::trustedOwner(unsigned uid) {
  // With all three ids 1000, owners 0 and 1000 pass. With effective uid 1000 but saved uid 0,
  // owner 1000 is refused.
  return uid == 0 || (uid == static_cast<unsigned>(geteuid()) && !privileged());
}

bool RootOnlyFile::pathFit(const std::string& path, bool* exists, struct stat* found, std::string* why) {
  std::deque<std::string> rest;
  prependComponents(path, &rest);
  std::string dir = "/";
  // The path's own components are already queued, so the working directory goes in front of them:
  // "a/b" in /srv is walked as srv, a, b.
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      *why = std::string("is named from a working directory that cannot be examined: ") + strerror(errno);
      return false;
    }
    prependComponents(cwd, &rest);
  }
  int links = 0;
  // Between turns dir is an absolute path without links and rest holds the components still to be
  // walked. A turn consumes one component, and a link puts its target's components back into rest.
  for (;;) {
    while (!rest.empty() && rest.front() == ".") rest.pop_front();
    if (!rest.empty() && rest.front() == "..") {
      // dir has no links in it: its parent is its text's.
      rest.pop_front();
      dir = parentOf(dir);
      continue;
    }
    // Reached for "/" itself, or when the last component was "." or "..".
    if (rest.empty()) {
      // The path ends in a directory.
      *exists = true;
      if (lstat(dir.c_str(), found) == 0) return true;
      *why = "is the directory " + dir + ", which cannot be examined: " + strerror(errno);
      return false;
    }
    struct stat holder;
    if (lstat(dir.c_str(), &holder) != 0) {
      *why = "is under the directory " + dir + ", which cannot be examined: " + strerror(errno);
      return false;
    }
    if (!trustedOwner(holder.st_uid)) {
      *why = "is under the directory " + dir + ", which " + ownerText(holder.st_uid);
      return false;
    }
    std::string name = rest.front();
    rest.pop_front();
    std::string next = dir == "/" ? "/" + name : dir + "/" + name;
    struct stat entry;
    // Write permission on a directory allows renaming and replacing its entries, whatever the
    // modes of the entries themselves are.
    bool others_write = (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (lstat(next.c_str(), &entry) != 0) {
      if (errno != ENOENT) {
        *why = "cannot be examined at " + next + ": " + strerror(errno);
        return false;
      }
      // Nobody else may be able to put the rest of the path there later.
      if (others_write) {
        *why = "is under the directory " + dir + ", which its group or others can write";
        return false;
      }
      *exists = false;
      return true;
    }
    // In a root-owned directory of mode 1777 a root process accepts an entry owned by uid 0 and
    // refuses one owned by uid 1000. Without the sticky bit both are refused.
    if (others_write && (!(holder.st_mode & S_ISVTX) || !trustedOwner(entry.st_uid))) {
      *why = "is under the directory " + dir + ", which its group or others can write";
      return false;
    }
    if (S_ISLNK(entry.st_mode)) {
      // Bounds the loop: links that point at each other would otherwise refill rest for ever.
      if (++links > kMaxLinks) {
        *why = "is reached through too many symbolic links";
        return false;
      }
      std::string target(PATH_MAX, '\0');
      ssize_t n = readlink(next.c_str(), &target[0], target.size());
      // readlink cuts a long target without an error and adds no terminator, so a completely
      // filled buffer counts as unreadable.
      if (n < 0 || static_cast<size_t>(n) >= target.size()) {
        *why = "is reached through the link " + next + ", which cannot be read";
        return false;
      }
      target.resize(static_cast<size_t>(n));
      // A relative target continues from the directory that holds the link. With dir /etc and
      // target ../opt/x, the walk goes back to "/" and on to /opt/x.
      if (!target.empty() && target[0] == '/') dir = "/";
      prependComponents(target, &rest);
      continue;
    }
    if (rest.empty()) {
      *exists = true;
      *found = entry;
      return true;
    }
    if (!S_ISDIR(entry.st_mode)) {
      *why = "is under " + next + ", which is no directory";
      return false;
    }
    dir = next;
  }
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
    *why = ownerText(st.st_uid);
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
  // The path must still lead to the file read, through directories and
  // links nobody else can change.
  bool exists = false;
  struct stat named;
  if (!path || !pathFit(path, &exists, &named, why)) return false;
  // Device and inode together identify a file, and the open descriptor keeps its inode from being
  // reused during the comparison.
  if (!exists || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
    *why = "was replaced while it was read";
    return false;
  }
  return true;
}

bool RootOnlyFile::fitOrAbsent(const char* path, std::string* why) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
  // keeps a terminal from becoming the controlling one. fit() then refuses both as not regular.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int err = errno;
    if (err != ENOENT) {
      *why = std::string("cannot be opened: ") + strerror(err);
      return false;
    }
    struct stat link;
    // open follows links but lstat does not look through the last one, so an entry found here
    // after ENOENT is a dangling link.
    if (lstat(path, &link) == 0) {
      *why = "is a symbolic link to a file that does not exist";
      return false;
    }
    bool exists = false;
    struct stat found;
    if (!pathFit(path, &exists, &found, why)) return false;
    if (exists) {
      *why = "appeared while it was examined";
      return false;
    }
    return true;
  }
  bool ok = fit(fd, path, false, why);
  close(fd);
  return ok;
}
