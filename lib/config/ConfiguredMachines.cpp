/*
 * Keeps the published names behind one mutex-guarded shared pointer: publish() builds a complete
 * lower-case set and swaps it in, while contains() takes a hold through current() and searches it
 * after the lock is released.
 */
#include "config/ConfiguredMachines.h"

#include <cctype>
#include <mutex>
#include <utility>

namespace {

std::string lower(const char* name) {
  std::string s(name ? name : "");
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::mutex g_lock;

std::shared_ptr<const ConfiguredMachines::Names>& published() {
  // Allocated once and not deleted, so the pointer stays usable while other static objects are
  // destroyed at exit.
  static auto* set = new std::shared_ptr<const ConfiguredMachines::Names>(
      std::make_shared<const ConfiguredMachines::Names>());
  return *set;
}

}  // namespace

std::shared_ptr<const ConfiguredMachines::Names> ConfiguredMachines::current() {
  std::lock_guard<std::mutex> g(g_lock);
  return published();
}

bool ConfiguredMachines::contains(const char* name) {
  std::shared_ptr<const Names> names = current();
  return names->count(lower(name)) != 0;
}

void ConfiguredMachines::publish(const std::vector<std::string>& names) {
  auto set = std::make_shared<Names>();
  for (const std::string& n : names) set->insert(lower(n.c_str()));
  std::shared_ptr<const Names> made = std::move(set);
  // The set it replaces goes outside the lock, when its last reader lets go.
  std::lock_guard<std::mutex> g(g_lock);
  published().swap(made);
}
