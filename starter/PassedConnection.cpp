#include "PassedConnection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "net/CvSocket.h"

namespace {
constexpr int kTimeoutMs = 10000;

CvSocket* with_timeouts(int fd, int request_ms) {
  auto* sock = new CvSocket(fd);
  sock->setTimeouts(kTimeoutMs, kTimeoutMs);
  sock->setReadDeadline(request_ms);
  return sock;
}
}  // namespace

PassedConnection::PassedConnection(int fd, int request_ms)
    : fd_(fd), sock_(with_timeouts(fd, request_ms)), stream_(sock_) {}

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
  sock_ = nullptr;
  fd_ = -1;
  return kept;
}
