/*
 * Checks name lookup on two paths: through the resolver that is current in a unit test, reached by
 * way of Machine, CvSocket and nameInfo, and through the system resolver, whose result is compared
 * with a direct getaddrinfo call. TestHostName objects enter names in the test resolver's table
 * for as long as they live, so a test declares them before its lookups and the end of the scope
 * takes them out. Time limits back up the returned codes, because a lookup that went elsewhere
 * could give the right answer after a long wait.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "net/CvSocket.h"
#include "net/Machine.h"
#include "net/NameResolver.h"
#include "net/testing/TestResolver.h"

namespace {

// The steady clock does not follow changes to the wall clock, so setting the date cannot upset the
// limits below.
long long ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// gethostname need not terminate a name it had to cut; the zeroed buffer and the size of one less
// keep a null byte at the end. A failed call gives "".
std::string own_host_name() {
  char buf[256] = {0};
  return gethostname(buf, sizeof buf - 1) == 0 ? buf : "";
}

// What CvSocket::connect would dial for host in family, or "" when it could
// not make the address.
std::string dialled(int family, const std::string& host) {
  sockaddr_storage ss;
  socklen_t len;
  if (CvSocket::makeAddress(family, host.c_str(), 9, true, &ss, &len) != 0) return "";
  return CvSocket::addressText(reinterpret_cast<sockaddr*>(&ss), len).c_str();
}

}  // namespace

TEST(NameResolverTest, UnitTestsResolveThroughTheTestResolver) {
  EXPECT_EQ(&NameResolver::current(), &TestResolver::get());
}

// The machine's resolver could wait seconds on a made-up name; the test
// resolver answers "unknown host" at once, with the code the system gives.
TEST(NameResolverTest, AnUnknownNameFailsAsUnknownAtOnce) {
  // Entered without addresses, this name has to fail just like one that was never entered.
  TestHostName unresolvable("gone.example");
  for (const char* name : {"made-up.invalid", "gone.example", "GONE.example"}) {
    auto t0 = std::chrono::steady_clock::now();
    Machine m(name);
    EXPECT_EQ(m.get_addr_info(), EAI_NONAME) << name;
    EXPECT_EQ(m.address(), "") << name;
    sockaddr_storage ss;
    socklen_t len;
    // Cleared so that EHOSTUNREACH below can only come from makeAddress, not from the lookup
    // before it.
    errno = 0;
    EXPECT_EQ(CvSocket::makeAddress(AF_INET, name, 9, true, &ss, &len), -1) << name;
    EXPECT_EQ(errno, EHOSTUNREACH) << name;
    CvSocket s(AF_INET, SOCK_STREAM);
    EXPECT_EQ(s.connect(name, 9, 2000), -1) << name;
    EXPECT_LT(ms_since(t0), 2000) << name;
  }
}

TEST(NameResolverTest, KnownNamesResolveInTheSocketsFamily) {
  {
    TestHostName peer("peer.example", {"127.0.0.2", "::2"});
    TestHostName v4only("v4.example", {"127.0.0.3"});
    struct Case {
      std::string name;
      int family;
      std::string want;  // "" for no address
    } cases[] = {
        {"localhost", AF_INET, "127.0.0.1"},
        {"LocalHost", AF_INET6, "::1"},
        {own_host_name(), AF_INET, "127.0.0.1"},
        {"peer.example", AF_INET, "127.0.0.2"},
        {"Peer.Example", AF_INET6, "::2"},
        {"v4.example", AF_INET, "127.0.0.3"},
        {"v4.example", AF_INET6, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(dialled(c.family, c.name), c.want) << c.name << " " << c.family;

    // A machine keeps the first address of either family.
    Machine m("peer.example");
    ASSERT_EQ(m.get_addr_info(), 0);
    EXPECT_EQ(m.address(), "127.0.0.2");
  }
  // A registration lasts for its scope only: the next test does not see it.
  EXPECT_EQ(dialled(AF_INET, "peer.example"), "");
}

TEST(NameResolverTest, AddressesGetNamesOnlyFromTheTable) {
  TestHostName peer("peer.example", {"127.0.0.2"});
  struct Case {
    const char* address;
    int flags;
    int rc;
    const char* host;
  } cases[] = {
      {"127.0.0.2", 0, 0, "peer.example"},           {"127.0.0.1", NI_NAMEREQD, 0, "localhost"},
      {"127.0.0.2", NI_NUMERICHOST, 0, "127.0.0.2"}, {"192.0.2.7", 0, 0, "192.0.2.7"},
      {"192.0.2.7", NI_NAMEREQD, EAI_NONAME, ""},
  };
  for (const auto& c : cases) {
    sockaddr_storage ss;
    socklen_t len;
    ASSERT_EQ(CvSocket::makeAddress(AF_INET, c.address, 80, false, &ss, &len), 0);
    char host[NI_MAXHOST] = "";
    char serv[NI_MAXSERV] = "";
    auto t0 = std::chrono::steady_clock::now();
    int rc = NameResolver::current().nameInfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, serv,
                                              sizeof serv, c.flags | NI_NUMERICSERV);
    EXPECT_EQ(rc, c.rc) << c.address << " " << c.flags;
    EXPECT_LT(ms_since(t0), 2000) << c.address;
    if (rc == 0) {
      EXPECT_STREQ(host, c.host) << c.address << " " << c.flags;
      EXPECT_STREQ(serv, "80") << c.address;
    }
  }
}

// The production resolver hands on getaddrinfo's whole list in its order.
TEST(NameResolverTest, SystemResolverKeepsEveryEntryOfTheList) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // AI_NUMERICHOST keeps both calls from asking a name server.
  hints.ai_flags = AI_NUMERICHOST | AI_CANONNAME;
  addrinfo* res = nullptr;
  ASSERT_EQ(getaddrinfo("127.0.0.1", nullptr, &hints, &res), 0);
  std::vector<ResolvedAddress> got;
  std::string canonical;
  ASSERT_EQ(NameResolver::system().addresses("127.0.0.1", hints, &got, &canonical), 0);
  EXPECT_EQ(canonical, res->ai_canonname ? res->ai_canonname : "");
  size_t i = 0;
  for (const addrinfo* a = res; a; a = a->ai_next, ++i) {
    // Stops the test before got[i] would be read past the end of a list that is too short; the
    // size check after the loop catches one that is too long.
    ASSERT_LT(i, got.size());
    EXPECT_EQ(got[i].family, a->ai_family);
    EXPECT_EQ(got[i].socktype, a->ai_socktype);
    EXPECT_EQ(got[i].protocol, a->ai_protocol);
    ASSERT_EQ(got[i].length, a->ai_addrlen);
    EXPECT_EQ(memcmp(got[i].addr(), a->ai_addr, a->ai_addrlen), 0);
  }
  EXPECT_EQ(got.size(), i);
  EXPECT_GT(i, 1u) << "one entry per socket type";
  freeaddrinfo(res);

  // got still holds the entries of the first call, so finding it empty shows that a failed lookup
  // clears it.
  EXPECT_EQ(NameResolver::system().addresses("not-numeric.invalid", hints, &got), EAI_NONAME);
  EXPECT_TRUE(got.empty());
}
