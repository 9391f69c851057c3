// RegisteredHosts: the configurators registered with this process's
// configuration service: each fetched the raw configuration and stays until
// it deregisters. Each entry is the configurator's machine and the name of
// this machine it reached. Names compare as machine names
// (Machine::nameCompare). Registering a present machine replaces its local
// name (no duplicate); deregistering an absent one does nothing.
//
// process() is the process's list. Thread-safe: one mutex, never held while
// anything else is waited for.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "util/String.h"

class RegisteredHosts {
 public:
  static RegisteredHosts& process();

  void registerHost(const string& peer, const string& local);
  // True when peer was registered.
  bool deregisterHost(const string& peer);
  // The registered machines in registration order.
  std::vector<string> names() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<string, string>> hosts_;  // peer, local name
};
