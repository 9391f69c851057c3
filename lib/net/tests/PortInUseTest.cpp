// A port counts as taken while any socket of this host holds it (listening,
// with SO_REUSEADDR or without, or only bound without it, on a loopback
// address or a wildcard one, IPv4 or IPv6), is free again once that socket
// is closed, also while the connections its listener accepted and closed
// wait in TIME_WAIT, and a number that is no port is never offered as free.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "net/PortInUse.h"
#include "util/testing/Eventually.h"

namespace {

// A TCP socket of family bound to the loopback address on a port the
// kernel picks; listening when listen is set, with SO_REUSEADDR when reuse
// is. fd -1 when the host cannot make one (no IPv6, say).
struct Held {
  int fd = -1;
  int port = 0;
  Held(int family, bool listening, bool reuse = false) {
    fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int one = 1;
    if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (family == AF_INET6) {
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
    bool reuse;
  } cases[] = {
      {"IPv4 listener", AF_INET, true, false},
      {"IPv4 listener with SO_REUSEADDR", AF_INET, true, true},
      {"IPv4 socket bound, not listening", AF_INET, false, false},
      {"IPv6-only listener", AF_INET6, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Held held(c.family, c.listening, c.reuse);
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

// The states (hex, as /proc/net/tcp gives them) of the IPv4 sockets whose
// local port is port.
std::string states_of_port(int port) {
  char local[16];
  snprintf(local, sizeof local, ":%04X", port);
  std::ifstream in("/proc/net/tcp");
  std::string line, states;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, loc, rem, st;
    if (!(f >> sl >> loc >> rem >> st)) continue;
    if (loc.size() > 5 && loc.compare(loc.size() - 5, 5, local) == 0) states += st + " ";
  }
  return states;
}

// A server that allows reuse (as servers do) ends while it has
// connections: it closes them first, so they wait in TIME_WAIT on its port
// for a minute. The next server can listen there, and the port is offered.
TEST(PortInUseTest, APortHeldOnlyByConnectionsInTimeWaitIsFree) {
  int port = 0;
  {
    Held listener(AF_INET, true, true);
    ASSERT_GE(listener.fd, 0);
    port = listener.port;
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int served = accept(listener.fd, nullptr, nullptr);
    EXPECT_GE(served, 0);
    if (served >= 0) close(served);  // the server's side closes first
    char c;
    EXPECT_EQ(read(client, &c, 1), 0) << "the server's end of file";
    close(client);
  }
  // Only the server's side of the connection is left on the port, in
  // TIME_WAIT (06), once the client's end has reached it.
  ASSERT_TRUE(eventually([&] { return states_of_port(port) == "06 "; }))
      << "the port's sockets: " << states_of_port(port);
  EXPECT_FALSE(port_in_use(port));
}

TEST(PortInUseTest, ANumberThatIsNoPortCountsAsTaken) {
  for (int n : {0, -1, 65536, 1 << 20}) EXPECT_TRUE(port_in_use(n)) << n;
}

}  // namespace
