// HeldPort is a loopback TCP port held by a test: bound at once (so that no
// one else takes it) and listening only once listen() is called, so that
// until then a connection to it is refused. port is 0 when the bind failed.
// The destructor closes it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

struct HeldPort {
  HeldPort() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~HeldPort() {
    if (fd >= 0) close(fd);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  bool listen() { return ::listen(fd, 16) == 0; }
  int fd = -1;
  int port = 0;
};
