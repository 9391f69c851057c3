// ConfiguredMachines: the names of the machines that the last successful
// configuration read configured (its machine stanzas, the default one
// aside). A read publishes its set whole once it has succeeded; a read that
// fails part way publishes nothing, so the set of the read before stays,
// and a read in progress never shows half of its machines. Before any read
// the set is empty. Names compare without regard to case, as the machine
// registry's do.
//
// A published set is never changed: current() hands out a shared hold on
// it, good for as long as the caller keeps it.
// Thread-safe: current(), contains() and publish() take a mutex briefly.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

class ConfiguredMachines {
 public:
  using Names = std::set<std::string>;

  // The set published last (never null).
  static std::shared_ptr<const Names> current();
  // Whether name is in the set published last.
  static bool contains(const char* name);
  // Replaces the set with names (in the set's lower-case form).
  static void publish(const std::vector<std::string>& names);
};
