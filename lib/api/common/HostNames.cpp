#include "api/common/HostNames.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

void formFullHostname(string& name) {
  if (name.empty() || strchr(name.c_str(), '.')) return;
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return;
  const char* canon = found->ai_canonname;
  size_t n = name.length();
  if (canon && strncasecmp(canon, name.c_str(), n) == 0 && canon[n] == '.' && valid_host_name(canon))
    name = string(canon);
  freeaddrinfo(found);
}

void set_ptp_hostlist(std::vector<string>& list, const string* hosts, int count) {
  list.clear();
  for (int i = 0; hosts && i < count; ++i) list.push_back(hosts[i]);
}

bool valid_host_name(const char* name) {
  if (!name || !*name || *name == '-') return false;
  size_t n = 0;
  for (const char* p = name; *p; ++p, ++n) {
    char c = *p;
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok || n >= 255) return false;
  }
  return true;
}
