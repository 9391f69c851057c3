/*
 * Calls write(2) repeatedly, moving p forward by what was taken, until n reaches 0.
 */
#include "util/WriteAll.h"

#include <unistd.h>

#include <cerrno>

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    // Nothing was written, so p and n stay as they are.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
