#include "net/UnixListenInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

UnixListenInfo::UnixListenInfo(const char* path, const char* id) : ListenInfo(id), path_(strdupx(path)) {}

UnixListenInfo::~UnixListenInfo() {
  // The serving thread's handler may still read the path.
  stopServing();
  free(path_);
  path_ = nullptr;
}

void UnixListenInfo::setPath(const char* path) {
  char* copy = strdupx(path);
  free(path_);
  path_ = copy;
}

void UnixListenInfo::remove_own_file() {
  if (bound_pid_ != getpid() || !path_) return;
  struct stat st;
  if (lstat(path_, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == bound_dev_ && st.st_ino == bound_ino_)
    unlink(path_);
  bound_pid_ = -1;
}

int UnixListenInfo::close() {
  // Stopped first: the file stays until nothing accepts on it any more.
  stopServing();
  remove_own_file();
  return ListenInfo::close();
}

int UnixListenInfo::open(int backlog) {
  close();
  if (!path_ || !*path_) {
    errno = EINVAL;
    return -1;
  }
  struct stat st;
  if (lstat(path_, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      errno = EADDRINUSE;
      return -1;
    }
    // A file left by a process that died is stale; one a live listener
    // answers on belongs to that listener.
    CvSocket probe(AF_UNIX, type_);
    if (probe.connectUnix(path_, 1000) == 0) {
      errno = EADDRINUSE;
      return -1;
    }
    if (errno != ECONNREFUSED) return -1;
    if (unlink(path_) != 0 && errno != ENOENT) return -1;
  }
  auto* s = new CvSocket(AF_UNIX, type_);
  int rc = s->fd() < 0 ? -1 : s->bindUnix(path_);
  bool bound = rc == 0;
  if (rc == 0 && (owner_uid_ != static_cast<uid_t>(-1) || owner_gid_ != static_cast<gid_t>(-1)))
    // The socket just bound, never what a link put at the path meanwhile
    // names: a listener is often made as root in a shared directory.
    rc = lchown(path_, owner_uid_, owner_gid_) == 0 ? 0 : -1;
  if (rc == 0 && type_ == SOCK_STREAM) rc = s->listenBound(backlog);
  if (rc == 0 && lstat(path_, &st) != 0) rc = -1;
  if (rc != 0) {
    int err = errno;
    delete s;
    if (bound) unlink(path_);
    errno = err;
    return -1;
  }
  bound_dev_ = st.st_dev;
  bound_ino_ = st.st_ino;
  bound_pid_ = getpid();
  setSocket(s);
  return 0;
}
