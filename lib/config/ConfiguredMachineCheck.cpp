#include "config/ConfiguredMachineCheck.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "config/ConfiguredMachines.h"
#include "net/NameResolver.h"
#include "net/PeerIdentity.h"

namespace {

// The IPv4 address of a (possibly IPv4-mapped IPv6) internet address, or
// false for one that is neither.
bool ipv4_of(const sockaddr* a, in_addr* out) {
  if (a->sa_family == AF_INET) {
    *out = reinterpret_cast<const sockaddr_in*>(a)->sin_addr;
    return true;
  }
  if (a->sa_family == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(a);
    if (!IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) return false;
    memcpy(&out->s_addr, a6->sin6_addr.s6_addr + 12, 4);
    return true;
  }
  return false;
}

// Whether two internet addresses are one host's (ports aside).
bool same_host_address(const sockaddr* a, const sockaddr* b) {
  in_addr a4{}, b4{};
  bool av4 = ipv4_of(a, &a4), bv4 = ipv4_of(b, &b4);
  if (av4 || bv4) return av4 && bv4 && a4.s_addr == b4.s_addr;
  if (a->sa_family != AF_INET6 || b->sa_family != AF_INET6) return false;
  return IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                            &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr);
}

}  // namespace

bool configured_machine_check(const char* host, const sockaddr* addr) {
  if (!addr) return false;
  if (addr->sa_family == AF_UNIX || PeerIdentity::isLoopback(addr)) return true;
  // The machine registry also holds machines that only talked to this
  // daemon, and a read in progress counts its stanzas apart from the
  // configuration in force: the machines are those of the last read that
  // succeeded.
  if (!host || !*host || !ConfiguredMachines::contains(host)) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  std::vector<ResolvedAddress> found;
  if (NameResolver::current().addresses(host, hints, &found) != 0) return false;
  for (const ResolvedAddress& r : found)
    if (same_host_address(r.addr(), addr)) return true;
  return false;
}
