/*
 * Answers lookups from a table of registered names, then from fixed entries for localhost and this
 * host, and lets the system resolver build the results from numeric text. Forward lookups first
 * try the text as a numeric address; reverse lookups turn the address into text and search the
 * table for it. Table keys are lower case. The lock covers table access only and is released
 * before the system resolver is called.
 */
#include "net/testing/TestResolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace {

std::string lower(const char* s) {
  std::string r(s ? s : "");
  // tolower is undefined for negative values, which a plain char above 127 may be.
  for (char& c : r) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return r;
}

// The address in the form inet_ntop gives it, so that "::0001" and "::1"
// compare equal; "" when it is not a numeric address.
std::string normal_numeric(const std::string& text) {
  unsigned char buf[sizeof(in6_addr)];
  char out[INET6_ADDRSTRLEN] = "";
  for (int family : {AF_INET, AF_INET6})
    if (inet_pton(family, text.c_str(), buf) == 1 && inet_ntop(family, buf, out, sizeof out)) return out;
  return "";
}

std::string own_host_name() {
  char buf[256] = {0};
  // The last byte is left out of the size, so a name cut short still ends in a zero.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return lower(buf);
}

const std::vector<std::string>& loopback() {
  static const std::vector<std::string> a{"127.0.0.1", "::1"};
  return a;
}

}  // namespace

TestResolver& TestResolver::get() {
  // Never destroyed: a daemon thread of a test may still resolve at exit.
  static TestResolver* r = new TestResolver;
  return *r;
}

void TestResolver::add(const std::string& name, const std::vector<std::string>& numeric) {
  std::lock_guard<std::mutex> g(lock_);
  names_[lower(name.c_str())] = numeric;
}

void TestResolver::forget(const std::string& name) {
  std::lock_guard<std::mutex> g(lock_);
  names_.erase(lower(name.c_str()));
}

// The name must already be in lower case, as the keys are. Registered names come first, so a test
// can override localhost or this host's name; one registered with no addresses is still found,
// with an empty list.
bool TestResolver::known(const std::string& name, std::vector<std::string>* numeric) {
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = names_.find(name);
    if (it != names_.end()) {
      *numeric = it->second;
      return true;
    }
  }
  if (name == "localhost") {
    *numeric = loopback();
    return true;
  }
  if (!name.empty() && name == own_host_name()) {
    *numeric = {"127.0.0.1"};
    return true;
  }
  return false;
}

// Expects the address as inet_ntop writes it; only the registered side is normalised here. When
// several names share an address, the first in the map's sorted order wins.
std::string TestResolver::nameOf(const std::string& numeric) {
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [name, list] : names_)
      for (const std::string& a : list)
        if (normal_numeric(a) == numeric) return name;
  }
  for (const std::string& a : loopback())
    if (a == numeric) return "localhost";
  return "";
}

int TestResolver::addresses(const char* name, const addrinfo& hints, std::vector<ResolvedAddress>* out,
                            std::string* canonical) {
  out->clear();
  if (canonical) canonical->clear();
  if (!name) return EAI_NONAME;
  addrinfo numeric_hints = hints;
  numeric_hints.ai_flags |= AI_NUMERICHOST;
  // A numeric address, or hints the system refuses: its own answer.
  int rc = system().addresses(name, numeric_hints, out, canonical);
  // Only text that is not a numeric address goes on to the table, and not even that when the
  // caller allows numeric hosts alone.
  if (rc != EAI_NONAME || (hints.ai_flags & AI_NUMERICHOST)) return rc;

  std::vector<std::string> numeric;
  if (!known(lower(name), &numeric)) return EAI_NONAME;
  numeric_hints.ai_flags &= ~AI_CANONNAME;
  for (const std::string& a : numeric) {
    std::vector<ResolvedAddress> part;
    // An address outside the hints' family is simply not among the answers.
    if (system().addresses(a.c_str(), numeric_hints, &part) == 0)
      out->insert(out->end(), part.begin(), part.end());
  }
  // Covers a name registered without addresses and one whose addresses all fall outside the wanted
  // family.
  if (out->empty()) return EAI_NONAME;
  if (canonical && (hints.ai_flags & AI_CANONNAME)) *canonical = name;
  return 0;
}

int TestResolver::nameInfo(const sockaddr* addr, socklen_t len, char* host, socklen_t hostlen, char* serv,
                           socklen_t servlen, int flags) {
  if (!(flags & NI_NUMERICHOST) && host && hostlen > 0) {
    char text[NI_MAXHOST];
    int rc = system().nameInfo(addr, len, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    if (rc != 0) return rc;
    std::string name = nameOf(normal_numeric(text));
    if (!name.empty()) {
      // The ending zero needs room too: "localhost" has 9 characters and needs a hostlen of at
      // least 10.
      if (name.size() >= hostlen) return EAI_OVERFLOW;
      memcpy(host, name.c_str(), name.size() + 1);
      if (!serv || servlen == 0) return 0;
      // The host is already filled in; clearing it makes the system call below write the service
      // only.
      host = nullptr;
      hostlen = 0;
    } else if (flags & NI_NAMEREQD) {
      return EAI_NONAME;
    }
  }
  // Numbers only from here: the system's getnameinfo never asks the network
  // for them.
  return system().nameInfo(addr, len, host, hostlen, serv, servlen, (flags | NI_NUMERICHOST) & ~NI_NAMEREQD);
}
