/*
 * Searches a plain vector front to back under the mutex, so that lookups go by nameCompare and
 * registration order is kept.
 */
#include "config/RegisteredHosts.h"

#include "net/Machine.h"

RegisteredHosts& RegisteredHosts::process() {
  static RegisteredHosts hosts;
  return hosts;
}

void RegisteredHosts::registerHost(const string& peer, const string& local) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto& h : hosts_) {
    if (Machine::nameCompare(h.first.c_str(), peer.c_str()) == 0) {
      // Only the local name changes: the entry keeps its position and the spelling of the peer it
      // was first registered with.
      h.second = local;
      return;
    }
  }
  hosts_.emplace_back(peer, local);
}

bool RegisteredHosts::deregisterHost(const string& peer) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = hosts_.begin(); it != hosts_.end(); ++it) {
    if (Machine::nameCompare(it->first.c_str(), peer.c_str()) == 0) {
      hosts_.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<string> RegisteredHosts::names() const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<string> out;
  for (const auto& h : hosts_) out.push_back(h.first);
  return out;
}
