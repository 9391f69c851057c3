/*
 * Keeps one counted object per peer in a process-wide map keyed by the lower-case name. The map
 * holds a reference of its own, and a lookup adds the caller's while the registry mutex is still
 * held, so a machine cannot be deleted between being found and being counted. The protocol lock
 * guards the versions and a separate mutex the resolved address. During static initialisation the
 * code also registers itself as the source that tells the wire forms which version the calling
 * thread's peer speaks.
 */
#include "net/Machine.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/CvSocket.h"
#include "net/NameResolver.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/MachineName.h"

namespace {
std::mutex g_registry_lock;
// Never destroyed: threads of a daemon that is exiting still look machines
// up, and the machines it holds stay reachable until the process is gone.
std::unordered_map<std::string, Machine*>& registry() {
  static auto* r = new std::unordered_map<std::string, Machine*>;
  return *r;
}
Machine* (*g_factory)(const char*) = nullptr;

std::string canonical(const char* name) {
  std::string s(name ? name : "");
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

Machine::Machine(const char* name)
    : record_lock_(1, 0, Semaphore::SEM_DEFAULT),
      name_(canonical(name).c_str()),
      protocol_lock_(1, 0, Semaphore::SEM_DEFAULT) {}

Machine::~Machine() = default;

int Machine::getVersion() {
  TracedLock g(protocol_lock_, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "protocol lock");
  return version_;
}

int Machine::getLastKnownVersion() {
  TracedLock g(protocol_lock_, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "protocol lock");
  return last_known_version_;
}

void Machine::setVersion(int version) {
  TracedLock g(protocol_lock_, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "protocol lock");
  version_ = version;
  setChangeBit(CV_VarProtocol);
  // After setVersion(7) and then setVersion(-1), version_ is -1 while last_known_version_ is still
  // 7.
  if (version != -1) last_known_version_ = version;
}

bool Machine::raiseVersion(int floor) {
  TracedLock g(protocol_lock_, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "protocol lock");
  // Only the last known version decides: with 5 and a floor of 8 both become 8, with 9 nothing
  // changes, even if version_ is -1 at that moment.
  if (last_known_version_ >= floor) return false;
  version_ = floor;
  last_known_version_ = floor;
  setChangeBit(CV_VarProtocol);
  return true;
}

int Machine::get_ref(const char* label) {
  string name(name_);
  // The count is atomic: no lock, so a reference can be taken under the
  // registry's mutex without waiting for the thread control.
  int n = ++ref_count_;
  if (dprintf_flag_is_set(D_REFCOUNT) && dprintf_flag_is_set(D_MACHINE))
    dprintfx(D_ALWAYS, "+REF(MACHINE): %s: count incremented to %d, label %s.\n", name.c_str(), n,
             label ? label : "NULL");
  return n;
}

int Machine::rel_ref(const char* label) {
  // The name is copied because the trace below runs after the object may have been deleted; no
  // member may be touched past that point.
  string name(name_);
  int n = --ref_count_;
  if (n < 0) abort();
  if (n == 0) delete this;
  if (dprintf_flag_is_set(D_REFCOUNT) && dprintf_flag_is_set(D_MACHINE))
    dprintfx(D_ALWAYS, "-REF(MACHINE): %s: count decremented to %d, label %s.\n", name.c_str(), n,
             label ? label : "NULL");
  return n;
}

int Machine::nameCompare(const char* a, const char* b) { return machine_name_compare(a, b); }

Machine* Machine::find_machine(const char* name, int) {
  std::lock_guard<std::mutex> g(g_registry_lock);
  auto it = registry().find(canonical(name));
  if (it == registry().end()) return nullptr;
  it->second->get_ref("Machine::find_machine");
  return it->second;
}

Machine* Machine::get_machine(const char* name) {
  if (!name || !*name) return nullptr;
  std::lock_guard<std::mutex> g(g_registry_lock);
  std::string key = canonical(name);
  auto it = registry().find(key);
  if (it == registry().end()) {
    // The factory runs with the registry mutex held, and that mutex is not recursive: a factory
    // that calls get_machine or find_machine would deadlock.
    Machine* m = g_factory ? g_factory(key.c_str()) : new Machine(key.c_str());
    m->get_ref("Machine::registry");
    it = registry().emplace(key, m).first;
  }
  it->second->get_ref("Machine::get_machine");
  return it->second;
}

void Machine::setFactory(Machine* (*make)(const char* name)) {
  std::lock_guard<std::mutex> g(g_registry_lock);
  g_factory = make;
}

Machine* Machine::makeMachine(const char* name) {
  Machine* (*make)(const char*) = nullptr;
  {
    // Only the pointer is read under the mutex; the factory itself runs after it is released,
    // unlike in get_machine.
    std::lock_guard<std::mutex> g(g_registry_lock);
    make = g_factory;
  }
  return make ? make(name) : new Machine(name);
}

void Machine::clearRegistry() {
  std::vector<Machine*> all;
  {
    std::lock_guard<std::mutex> g(g_registry_lock);
    for (auto& kv : registry()) all.push_back(kv.second);
    registry().clear();
  }
  // The references are released after the mutex, since the last one runs a destructor, which may
  // then use the registry. Machines that others still hold live on but are no longer found.
  for (Machine* m : all) m->rel_ref("Machine::registry");
}

std::vector<Machine*> Machine::snapshot(const char* label) {
  std::vector<Machine*> all;
  {
    std::lock_guard<std::mutex> g(g_registry_lock);
    for (auto& kv : registry()) {
      // Counting under the mutex keeps a concurrent clearRegistry from deleting the machine before
      // the caller has its reference.
      kv.second->get_ref(label);
      all.push_back(kv.second);
    }
  }
  std::sort(all.begin(), all.end(), [](Machine* a, Machine* b) { return strcmp(a->name(), b->name()) < 0; });
  return all;
}

int Machine::get_addr_info() {
  struct addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  std::vector<ResolvedAddress> res;
  int rc = NameResolver::current().addresses(name(), hints, &res);
  if (rc != 0) {
    dprintfx(D_NETWORK, "%s: cannot resolve %s: %s\n", __PRETTY_FUNCTION__, name(), gai_strerror(rc));
    return rc;
  }
  // The lock is taken only to store the text, so address() never waits for the resolver. A failed
  // lookup returns earlier and leaves the previous address in place.
  string text = CvSocket::addressText(res[0].addr(), res[0].length);
  std::lock_guard<std::mutex> g(addr_lock_);
  addr_ = text;
  return 0;
}

string Machine::address() {
  std::lock_guard<std::mutex> g(addr_lock_);
  return addr_;
}

namespace {
int thread_machine_version() {
  Thread* t = Thread::getThread();
  Machine* m = t ? t->remoteMachine() : nullptr;
  // The last known version is used, so a peer whose current version was reset to -1 still gets the
  // form it understood before.
  return m ? m->getLastKnownVersion() : kNoPeerVersion;
}
// Every program with a peer machine links this file, so the wire forms learn
// the peers' versions before main runs.
[[maybe_unused]] const PeerVersionSource g_replaced_source = set_peer_version_source(thread_machine_version);
}  // namespace
