/*
 * Answers lookups with getaddrinfo and getnameinfo unless another resolver has been swapped in
 * through one atomic pointer. current() reads that pointer on each call and falls back on system()
 * when it is null, so choosing a resolver takes no lock of this code's own.
 */
#include "net/NameResolver.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

class SystemResolver : public NameResolver {
 public:
  int addresses(const char* name, const addrinfo& hints, std::vector<ResolvedAddress>* out,
                std::string* canonical) override {
    out->clear();
    if (canonical) canonical->clear();
    addrinfo* res = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &res);
    // Freeing the list or growing the vector may change errno, which the caller needs intact when
    // rc is EAI_SYSTEM.
    int saved = errno;
    if (rc == 0) {
      if (canonical && res && res->ai_canonname) *canonical = res->ai_canonname;
      for (const addrinfo* a = res; a; a = a->ai_next) {
        if (!a->ai_addr || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        ResolvedAddress r;
        r.family = a->ai_family;
        r.socktype = a->ai_socktype;
        r.protocol = a->ai_protocol;
        memcpy(&r.storage, a->ai_addr, a->ai_addrlen);
        r.length = a->ai_addrlen;
        out->push_back(r);
      }
      freeaddrinfo(res);
      // If every entry was skipped above, success would come without an address, so it becomes a
      // failure.
      if (out->empty()) rc = EAI_NONAME;
    }
    errno = saved;
    return rc;
  }

  int nameInfo(const sockaddr* addr, socklen_t len, char* host, socklen_t hostlen, char* serv,
               socklen_t servlen, int flags) override {
    return getnameinfo(addr, len, host, hostlen, serv, servlen, flags);
  }
};

// Null means the system's resolver.
std::atomic<NameResolver*> g_installed{nullptr};

}  // namespace

NameResolver& NameResolver::system() {
  // Never destroyed: a thread may still resolve while the process exits.
  static NameResolver* s = new SystemResolver;
  return *s;
}

NameResolver& NameResolver::current() {
  NameResolver* r = g_installed.load(std::memory_order_acquire);
  return r ? *r : system();
}

NameResolver* NameResolver::install(NameResolver* r) {
  // Release makes r's construction visible to the acquire load in current().
  return g_installed.exchange(r, std::memory_order_acq_rel);
}
