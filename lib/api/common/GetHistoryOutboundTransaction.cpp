#include "api/common/GetHistoryOutboundTransaction.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fwork/AllCommands.h"
#include "sdo/NetFile.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {

// Opens of a file that other runs keep removing before this one has it.
constexpr int kOpenTries = 16;

bool disk_full(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// fsync of the directory that holds path: 0 or the error number.
int sync_directory(const string& path) {
  const char* slash = strrchr(path.c_str(), '/');
  int at = slash ? static_cast<int>(slash - path.c_str()) : -1;
  string dir = at < 0 ? string(".") : (at == 0 ? string("/") : path.substr(0, at));
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return rc;
}

}  // namespace

GetHistoryOutboundTransaction::GetHistoryOutboundTransaction(int reservation, const string& path, int mode,
                                                             int retry_max)
    : OutboundTransAction(GetHistoryCmd, SockStream),
      reservation_(reservation),
      path_(path),
      mode_(mode),
      retry_max_(retry_max) {
  sender = CV_XactCommand;
  receiver = CV_XactSchedd;
}

void GetHistoryOutboundTransaction::do_command() {
  int reservation = reservation_;
  if (!stream->route(reservation) || !stream->endofrecord(1)) {
    result_ = -1;
    status = 0;
    return;
  }
  stream->decode();
  int answer = 0;
  if (!stream->route(answer)) {
    result_ = -1;
    status = 0;
    return;
  }
  answered_ = true;
  switch (answer) {
    case 1:
      break;
    case -1:
      result_ = -3;
      stream->skiprecord();
      return;
    case -2:
      result_ = -4;
      stream->skiprecord();
      return;
    case -3:
      result_ = -6;
      stream->skiprecord();
      return;
    default:
      dprintfx(D_FULLDEBUG, "%s: unknown history answer %d.\n", dprintf_command(), answer);
      result_ = -5;
      status = 0;
      return;
  }
  int rc = append();
  // The acknowledgement goes back whatever happened: only 1 lets the daemon
  // empty its file.
  int ack = rc == 1 ? 1 : 0;
  stream->encode();
  if (!stream->route(ack) || !stream->endofrecord(1)) {
    // The records are durable here; the daemon, with no acknowledgement,
    // keeps its copy of them.
    dprintfx(D_FULLDEBUG, "%s: the history acknowledgement could not be sent.\n", dprintf_command());
    status = 0;
  }
  result_ = rc;
}

int GetHistoryOutboundTransaction::append() {
  // Every run that merges into this file holds an exclusive lock on it from
  // taking its size until the bytes are synced or cut off again, so no two
  // transfers interleave and a cut-back never takes what another appended.
  // A file that another run made and removed again while this one waited for
  // the lock is no longer the file at the path: the open starts again.
  bool made = false;
  int fd = -1;
  int error = 0;
  for (int attempt = 0; attempt < kOpenTries && fd < 0; ++attempt) {
    made = true;
    fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, mode_);
    if (fd < 0 && errno == EEXIST) {
      made = false;
      fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) continue;
    }
    if (fd < 0) {
      error = errno;
      break;
    }
    int rc;
    {
      // Another run's transfer may hold the lock for as long as it lasts.
      Thread::BlockingSection wait;
      do rc = flock(fd, LOCK_EX);
      while (rc != 0 && errno == EINTR);
    }
    struct stat mine, there;
    if (rc != 0) {
      error = errno;
      close(fd);
      fd = -1;
      break;
    }
    if (fstat(fd, &mine) != 0 || stat(path_.c_str(), &there) != 0 || mine.st_dev != there.st_dev ||
        mine.st_ino != there.st_ino) {
      error = ESTALE;
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    if (error == 0) error = ESTALE;
    dprintfx(D_FULLDEBUG, "%s: cannot open %s: errno %d.\n", dprintf_command(), path_.c_str(), error);
    status = 0;
    return disk_full(error) ? -2 : -5;
  }
  FileDesc out(fd);  // closing it releases the lock
  struct stat st;
  off_t before = fstat(fd, &st) == 0 ? st.st_size : -1;
  // Only a file that no other run has added to since this one made it is
  // removed again after a failure; any other is cut back to its size.
  bool remove = made && before == 0;
  // A new file has the configured mode whatever the umask.
  if (made && fchmod(fd, mode_) != 0) {
    error = errno;
    if (remove) unlink(path_.c_str());
    status = 0;
    return disk_full(error) ? -2 : -5;
  }
  int rc = 1;
  if (before < 0) {
    error = errno;
    rc = -5;
  } else {
    NetFile file(&out, stream, path_);
    errno = 0;
    int64_t got = file.receive();
    if (got < 0) {
      error = errno;
      rc = -5;
      // The rest of the record cannot be read: the connection ends here.
      status = 0;
    } else if (!stream->skiprecord()) {
      rc = -5;
      status = 0;
    } else if (fsync(fd) != 0 || (made && (errno = sync_directory(path_)) != 0)) {
      error = errno;
      rc = -5;
    } else {
      bytes_ = got;
    }
  }
  if (rc == 1 && abandoned_.load()) rc = -5;
  if (rc != 1) {
    if (disk_full(error)) rc = -2;
    dprintfx(D_FULLDEBUG, "%s: the history transfer into %s failed: errno %d.\n", dprintf_command(),
             path_.c_str(), error);
    bytes_ = 0;
    // Back to what the file held before this transfer, still under the lock.
    if (remove) {
      unlink(path_.c_str());
    } else if (before >= 0 && (ftruncate(fd, before) != 0 || fsync(fd) != 0)) {
      dprintfx(D_ALWAYS, "%s: %s could not be cut back to %lld bytes: errno %d.\n", dprintf_command(),
               path_.c_str(), static_cast<long long>(before), errno);
    }
  }
  return rc;
}

int GetHistoryOutboundTransaction::reInit(int) {
  if (!answered_ && ++retry_count_ < retry_max_) return RETRY;
  return REMOVE;
}
