// NameResolver turns host names into addresses and addresses into names for
// the whole process: every lookup our code makes goes through the installed
// resolver, so that tests can answer lookups without the network. Without an
// installed one the system's resolver (getaddrinfo, getnameinfo) answers.
//
// Results: the system calls' own conventions. 0, or an EAI_* code (EAI_NONAME
// for an unknown host); with EAI_SYSTEM, errno says why. A lookup that
// succeeds gives at least one address, a failed one none.
// Ownership: install() does not take the resolver; it must outlive every
// lookup that may still use it (in practice, the process).
// Thread safety: lookups may run in any number of threads at once, also while
// another resolver is installed; an installed resolver must allow that. A
// lookup may block on the network: do not make one under a lock that others
// wait for.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <string>
#include <vector>

// One address a name stands for, as one entry of getaddrinfo's list.
struct ResolvedAddress {
  int family = AF_UNSPEC;
  int socktype = 0;
  int protocol = 0;
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

class NameResolver {
 public:
  virtual ~NameResolver() = default;

  // getaddrinfo(name, nullptr, &hints): the addresses in the order the
  // resolver gives them. When hints ask for AI_CANONNAME and canonical is
  // given, it receives the canonical name (empty when there is none).
  virtual int addresses(const char* name, const addrinfo& hints, std::vector<ResolvedAddress>* out,
                        std::string* canonical = nullptr) = 0;
  // getnameinfo(addr, len, host, hostlen, serv, servlen, flags).
  virtual int nameInfo(const sockaddr* addr, socklen_t len, char* host, socklen_t hostlen, char* serv,
                       socklen_t servlen, int flags) = 0;

  // The resolver lookups use now.
  static NameResolver& current();
  // Makes r the process's resolver (null: the system's again) and answers
  // the one installed before (null when that was the system's).
  static NameResolver* install(NameResolver* r);
  // The system's resolver: getaddrinfo and getnameinfo as they are.
  static NameResolver& system();
};
