#include "SpawnRelay.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "util/Debug.h"

namespace {
constexpr int kBlock = 8192;

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
}  // namespace

int transferToStdout(int fd, int to_msecs, int out_fd, bool* write_failed) {
  const char* name = dprintf_command();
  if (write_failed) *write_failed = false;
  int copied = 0;
  char buf[kBlock];
  for (;;) {
    if (to_msecs > 0)
      dprintfx(D_FULLDEBUG,
               "%s - DEBUG - entering select for file descriptor %d, timeout = %d.%06d seconds.\n", name, fd,
               to_msecs / 1000, (to_msecs % 1000) * 1000);
    else
      dprintfx(D_FULLDEBUG, "%s - DEBUG - entering select for file descriptor %d, No timeout.\n", name, fd);
    // poll rather than select: the descriptor may lie beyond FD_SETSIZE.
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, to_msecs > 0 ? to_msecs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ready;
    }
    if (ready == 0) {
      dprintfx(D_FULLDEBUG, "%s - DEBUG - select timed out for file descriptor %d.\n", name, fd);
      return copied;
    }
    memset(buf, 0, sizeof buf);
    dprintfx(D_FULLDEBUG, "%s - DEBUG - entering read for file descriptor %d attempting to read %d bytes.\n",
             name, fd, kBlock);
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      dprintfx(D_FULLDEBUG, "%s - DEBUG - encountered EOF from file descriptor %d.\n", name, fd);
      return copied;
    }
    if (n < 0) {
      dprintfx(D_FULLDEBUG, "%s - DEBUG - encountered rc = %d, errno = %d, from file descriptor %d.\n", name,
               static_cast<int>(n), errno, fd);
      return ready;
    }
    dprintfx(D_FULLDEBUG, "%s - DEBUG - read %d bytes from file descriptor %d.\n", name, static_cast<int>(n),
             fd);
    if (!write_all(out_fd, buf, static_cast<size_t>(n))) {
      dprintfx(D_FULLDEBUG, "%s - DEBUG - encountered errno = %d, writing to file descriptor %d.\n", name, errno,
               out_fd);
      if (write_failed) *write_failed = true;
      return copied;
    }
    copied += static_cast<int>(n);
  }
}
