#include "PassedConnection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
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
  // The time-outs belong to the socket, not to one descriptor: a task that
  // is handed the connection must not inherit the starter's.
  timeval none{0, 0};
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  int kept = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  stream_.close();
  fd_ = -1;
  return kept;
}
