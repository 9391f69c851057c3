// TestResolver answers every name lookup of a unit-test program, so that no
// unit test reaches the machine's resolver (a made-up name would wait out a
// DNS time-out on a loaded machine). The unit-test main installs it before
// any test runs.
//
// It knows numeric addresses, "localhost" (127.0.0.1, then ::1), the
// machine's own host name (gethostname: 127.0.0.1) and the names tests
// register; any other name fails at once with EAI_NONAME, as the system's
// resolver answers for a host nobody knows. Names compare without regard to
// case. Results follow getaddrinfo's: the addresses pass through it as
// numeric hosts, so the hints' family and socket type apply as they would.
// A test that relies on a made-up name resolving, or not resolving, says so
// with a TestHostName for the scope that needs it.
// Thread-safe; the instance lives as long as the process.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/NameResolver.h"

class TestResolver : public NameResolver {
 public:
  // The process's test resolver (the one the unit-test main installs).
  static TestResolver& get();

  // From now on name stands for the numeric addresses, in this order (with
  // none, it is a known name that does not resolve), until forget(name).
  void add(const std::string& name, const std::vector<std::string>& numeric);
  void forget(const std::string& name);

  int addresses(const char* name, const addrinfo& hints, std::vector<ResolvedAddress>* out,
                std::string* canonical = nullptr) override;
  int nameInfo(const sockaddr* addr, socklen_t len, char* host, socklen_t hostlen, char* serv,
               socklen_t servlen, int flags) override;

 private:
  // The numeric addresses name stands for; false for a name nobody knows.
  bool known(const std::string& name, std::vector<std::string>* numeric);
  // The first name that stands for the numeric address, or "".
  std::string nameOf(const std::string& numeric);

  std::mutex lock_;
  std::map<std::string, std::vector<std::string>> names_;  // guarded by lock_
};

// Registers a name with the test resolver for the life of the object: with
// addresses it resolves to them, with none it is a name that does not.
class TestHostName {
 public:
  explicit TestHostName(std::string name, const std::vector<std::string>& numeric = {})
      : name_(std::move(name)) {
    TestResolver::get().add(name_, numeric);
  }
  ~TestHostName() { TestResolver::get().forget(name_); }
  TestHostName(const TestHostName&) = delete;
  TestHostName& operator=(const TestHostName&) = delete;

 private:
  std::string name_;
};
