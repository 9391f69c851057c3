// A port counts as taken while any socket of this host holds it (listening
// or only bound, on a loopback address or a wildcard one, IPv4 or IPv6), is
// free again once that socket is closed, and a number that is no port is
// never offered as free.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "net/PortInUse.h"

namespace {

// A TCP socket of family bound to the loopback address on a port the
// kernel picks; listening when listen is set. fd -1 when the host cannot
// make one (no IPv6, say).
struct Held {
  int fd = -1;
  int port = 0;
  Held(int family, bool listening) {
    fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int rc;
    if (family == AF_INET6) {
      int one = 1;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 a;
      memset(&a, 0, sizeof a);
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      if (rc == 0) rc = getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      port = ntohs(a.sin6_port);
    } else {
      sockaddr_in a;
      memset(&a, 0, sizeof a);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      if (rc == 0) rc = getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      port = ntohs(a.sin_port);
    }
    if (rc == 0 && listening) rc = listen(fd, 1);
    if (rc != 0) release();
  }
  ~Held() { release(); }
  void release() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

TEST(PortInUseTest, AHeldPortIsTakenUntilItsSocketCloses) {
  const struct {
    const char* name;
    int family;
    bool listening;
  } cases[] = {
      {"IPv4 listener", AF_INET, true},
      {"IPv4 socket bound, not listening", AF_INET, false},
      {"IPv6-only listener", AF_INET6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Held held(c.family, c.listening);
    if (held.fd < 0) {
      ASSERT_EQ(c.family, AF_INET6) << "an IPv4 loopback socket could not be made";
      continue;  // no IPv6 here
    }
    EXPECT_TRUE(port_in_use(held.port));
    held.release();
    // Nothing else was bound there (the kernel handed the port to the test),
    // and no connection left it in TIME_WAIT.
    EXPECT_FALSE(port_in_use(held.port));
  }
}

TEST(PortInUseTest, ANumberThatIsNoPortCountsAsTaken) {
  for (int n : {0, -1, 65536, 1 << 20}) EXPECT_TRUE(port_in_use(n)) << n;
}

}  // namespace
