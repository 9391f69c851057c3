/*
 * Masks a numeric address with a netmask byte by byte; the text form prints the result of that
 * same computation, so both refuse the same input.
 */
#include "net/Subnet.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

namespace {
int af_of(SocketFamily family) {
  if (family == AfInet) return AF_INET;
  if (family == AfInet6) return AF_INET6;
  return -1;
}
}  // namespace

int getSubnet(const char* address, const char* netmask, in6_addr* subnet, SocketFamily family) {
  if (!subnet) return -1;
  std::memset(subnet, 0, sizeof *subnet);
  int af = af_of(family);
  if (af < 0 || !address || !netmask) return -1;
  in6_addr a{}, m{};
  if (inet_pton(af, address, &a) != 1 || inet_pton(af, netmask, &m) != 1) return -1;
  size_t n = af == AF_INET ? sizeof(in_addr) : sizeof(in6_addr);
  for (size_t i = 0; i < n; ++i) subnet->s6_addr[i] = a.s6_addr[i] & m.s6_addr[i];
  return 0;
}

string subnetText(const char* address, const char* netmask, SocketFamily family) {
  in6_addr subnet{};
  if (getSubnet(address, netmask, &subnet, family) != 0) return string();
  char text[128];
  if (!inet_ntop(af_of(family), &subnet, text, sizeof text)) return string();
  return string(text);
}
