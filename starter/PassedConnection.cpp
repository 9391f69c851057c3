#include "PassedConnection.h"

#include <fcntl.h>
#include <unistd.h>

#include "net/CvSocket.h"

namespace {
constexpr int kTimeoutMs = 10000;

CvSocket* with_timeouts(int fd) {
  auto* sock = new CvSocket(fd);
  sock->setTimeouts(kTimeoutMs, kTimeoutMs);
  return sock;
}
}  // namespace

PassedConnection::PassedConnection(int fd) : fd_(fd), stream_(with_timeouts(fd)) {}

PassedConnection::~PassedConnection() = default;  // the stream closes fd_

bool PassedConnection::answer(int value) {
  stream_.encode();
  return stream_.route(value) && stream_.endofrecord(1);
}

int PassedConnection::release() {
  if (fd_ < 0) return -1;
  int kept = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  stream_.close();
  fd_ = -1;
  return kept;
}
