/*
 * Opens a spool file, keeps a write lock on it while it is open, and positions, syncs and unlocks
 * it around the records that the templates readList and writeList pass through stream_. A non-null
 * stream_ is the mark of an open file: close, rewind and finishWrite test it first and do nothing
 * without it. fd_ repeats the descriptor number of the FileDesc given to the stream, so the two
 * are set and cleared together.
 */
#include "SpoolRecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "thread/FileDesc.h"
#include "util/Debug.h"

namespace {
// Start 0 with length 0 covers the file to its end however far it grows. F_SETLK returns at once
// when another process holds a conflicting lock, which is why open() has its own retry loop.
int set_lock(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  fl.l_pid = getpid();
  return fcntl(fd, F_SETLK, &fl);
}
}  // namespace

bool SpoolRecordFile::open(const string& path, bool* is_new) {
  if (is_new) *is_new = false;
  if (stream_) return true;
  path_ = path;
  FileDesc* f = FileDesc::open(path.c_str(), O_RDWR);
  if (!f) {
    f = FileDesc::open(path.c_str(), O_RDWR | O_CREAT, 0660);
    if (f) {
      // The mode is the file's own whatever the umask says.
      fchmod(f->fd(), 0660);
      if (is_new) *is_new = true;
    }
  }
  if (!f) {
    dprintfx(D_ALWAYS, "Error opening file %s\n", path.c_str());
    return false;
  }
  bool locked = false;
  for (int attempt = 1; attempt <= kLockAttempts && !locked; ++attempt) {
    dprintfx(D_LOCKING, "%s::openFile() LOCK: Attempting to lock %s\n", owner_, path.c_str());
    if (set_lock(f->fd(), F_WRLCK) == 0) {
      dprintfx(D_LOCKING, "%s::openFile() LOCK: Acquired lock on %s\n", owner_, path.c_str());
      locked = true;
      break;
    }
    dprintfx(D_ALWAYS, "%s::openFile() LOCK: Attempt %d out of %d to lock %s did not succeed\n", owner_,
             attempt, kLockAttempts, path.c_str());
    // There is no pause after the last attempt, so five failures cost four seconds of sleep.
    if (attempt < kLockAttempts) sleep(1);
  }
  if (!locked) {
    dprintfx(D_ALWAYS, "%s::openFile() LOCK: Failed to acquire a lock on %s after %i attempts\n", owner_,
             path.c_str(), kLockAttempts);
    dprintfx(D_ALWAYS, "%s::openFile() LOCK: Make sure %s is not already locked by some other process\n",
             owner_, path.c_str());
    delete f;
    if (is_new) *is_new = false;
    return false;
  }
  fd_ = f->fd();
  stream_ = std::make_unique<CvStream>(f);
  return true;
}

void SpoolRecordFile::close() {
  if (!stream_) return;
  // The unlock has to come before the stream is reset, while fd_ still names an open descriptor.
  if (set_lock(fd_, F_UNLCK) != 0)
    dprintfx(D_ALWAYS, "%s::closeFile() LOCK: ERROR unlocking %s, reason: %s\n", owner_, path_.c_str(),
             strerror(errno));
  else
    dprintfx(D_LOCKING, "%s::closeFile() LOCK: Released lock on %s\n", owner_, path_.c_str());
  stream_.reset();
  fd_ = -1;
}

bool SpoolRecordFile::rewind(bool for_writing) {
  if (!stream_) return false;
  if (lseek(fd_, 0, SEEK_SET) != 0) return false;
  if (for_writing)
    stream_->encode();
  else
    stream_->decode();
  return true;
}

bool SpoolRecordFile::finishWrite() {
  if (!stream_) return false;
  // A failed flush does not skip the sync; either failure makes the result false.
  bool ok = stream_->endofrecord(1);
  if (fsync(fd_) != 0) ok = false;
  return ok;
}
