#include "net/PortInUse.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Whether binding a new socket of family to the wildcard address and port
// fails with EADDRINUSE. SO_REUSEADDR, as a server's listening socket has
// it: the connections a server closed (TIME_WAIT) keep no port from it.
bool bind_refused(int family, int port) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  int rc;
  if (family == AF_INET6) {
    // Only the IPv6 side: the IPv4 one has been asked already, and a
    // dual-stack bind would fail on an IPv4 listener it then reports twice.
    int one = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a;
    memset(&a, 0, sizeof a);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  int err = errno;
  close(fd);
  return rc != 0 && err == EADDRINUSE;
}

}  // namespace

bool port_in_use(int port) {
  if (port < 1 || port > 65535) return true;
  return bind_refused(AF_INET, port) || bind_refused(AF_INET6, port);
}
