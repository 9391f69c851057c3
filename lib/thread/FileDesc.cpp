/*
 * Puts the open, pipe2, read, write and close system calls behind an object holding one descriptor
 * number, where a negative number means closed. Interrupted opens, reads and writes are repeated,
 * while close is tried once.
 */
#include "thread/FileDesc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

FileDesc::FileDesc(int fd) : fd_(fd) {}

FileDesc::~FileDesc() {
  close();
}

FileDesc* FileDesc::open(const char* path, int flags, int mode) {
  if (!path) {
    errno = EINVAL;
    return nullptr;
  }
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return new FileDesc(fd);
}

int FileDesc::pipe(FileDesc* pair[2]) {
  pair[0] = pair[1] = nullptr;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  pair[0] = new FileDesc(fds[0]);
  pair[1] = new FileDesc(fds[1]);
  return 0;
}

ssize_t FileDesc::read(void* buf, size_t n) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  ssize_t r;
  do {
    r = ::read(fd_, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

ssize_t FileDesc::write(const void* buf, size_t n) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  // One call may take fewer bytes than asked: with n = 10 and a first result of 4, the next call
  // sends 6 bytes from p + 4. An error after that still answers -1, without telling how much went
  // out.
  while (done < n) {
    ssize_t w = ::write(fd_, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(n);
}

int FileDesc::close() {
  if (fd_ < 0) return 0;
  int fd = fd_;
  fd_ = -1;
  // Retrying close after EINTR could close a descriptor another thread has
  // just been given; Linux releases the descriptor either way.
  return ::close(fd) == 0 || errno == EINTR ? 0 : -1;
}
