/*
 * Completes, collects and checks host names; a name from the resolver must pass valid_host_name
 * before it replaces the caller's.
 */
#include "api/common/HostNames.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/NameResolver.h"

void formFullHostname(string& name) {
  if (name.empty() || strchr(name.c_str(), '.')) return;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  std::vector<ResolvedAddress> found;
  std::string canon;
  if (NameResolver::current().addresses(name.c_str(), hints, &found, &canon) != 0 || canon.empty()) return;
  size_t n = name.length();
  // "node1" accepts "node1.site" but not "node10.site", whose sixth character is no dot. The
  // prefix match comes first and ensures that index n is within canon or at its end.
  if (strncasecmp(canon.c_str(), name.c_str(), n) == 0 && canon[n] == '.' && valid_host_name(canon.c_str()))
    name = string(canon.c_str());
}

void set_ptp_hostlist(std::vector<string>& list, const string* hosts, int count) {
  list.clear();
  // A null hosts leaves the list empty.
  for (int i = 0; hosts && i < count; ++i) list.push_back(hosts[i]);
}

bool valid_host_name(const char* name) {
  if (!name || !*name || *name == '-') return false;
  size_t n = 0;
  for (const char* p = name; *p; ++p, ++n) {
    char c = *p;
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    // n counts the characters already accepted, so the 256th fails.
    if (!ok || n >= 255) return false;
  }
  return true;
}
