/*
 * Counts the slots in use per class and per holder, and grants or refuses a new one against shares
 * of the maximum. A connection starts with takeUnidentified, moves on through identify, and ends
 * with release; one that identify turned down comes back through takeUser. The Slot records what
 * was counted, so release can undo exactly that.
 */
#include "net/ConnectionLimiter.h"

#include <algorithm>

#include "net/PeerIdentity.h"

ConnectionLimiter::ConnectionLimiter(int max_connections) : max_(std::max(1, max_connections)) {}

void ConnectionLimiter::setMaxConnections(int n) { max_ = std::max(1, n); }

// The shares are computed on each call, so a new maximum applies at once. With 256 slots they are
// 64, 16 per address, 128 and 32 per user; with 10, the address share 10 / 16 = 0 is raised to 1.
int ConnectionLimiter::unidentified_limit() const { return std::max(1, max_ / 4); }
int ConnectionLimiter::per_address_limit() const { return std::max(1, max_ / 16); }
int ConnectionLimiter::user_limit() const { return std::max(1, max_ / 2); }
int ConnectionLimiter::per_user_limit() const { return std::max(1, max_ / 8); }

bool ConnectionLimiter::takeUnidentified(const std::string& address, Slot& slot) {
  if (inUse() >= max_ || unidentified_ >= unidentified_limit()) return false;
  int& held = by_address_[address];
  if (held >= per_address_limit()) {
    if (held == 0) by_address_.erase(address);
    return false;
  }
  ++held;
  ++unidentified_;
  slot.kind = Kind::kUnidentified;
  slot.key = address;
  return true;
}

bool ConnectionLimiter::identify(Slot& slot, const PeerIdentity& id) {
  if (slot.kind != Kind::kUnidentified) return slot.kind != Kind::kNone;
  // The old slot is given back first so that it counts as free in the checks of takeUser; a full
  // limiter would otherwise refuse the connection its own place.
  release(slot);
  if (privileged(id)) {
    // Never refused: the slot it gives up makes room for it.
    ++privileged_;
    slot.kind = Kind::kPrivileged;
    return true;
  }
  slot.key = userKey(id);
  return takeUser(slot.key, slot);
}

bool ConnectionLimiter::takeUser(const std::string& key, Slot& slot) {
  if (inUse() >= max_ || users_ >= user_limit()) return false;
  auto it = by_user_.find(key);
  if (it != by_user_.end() && it->second >= per_user_limit()) return false;
  ++by_user_[key];
  ++users_;
  slot.kind = Kind::kUser;
  slot.key = key;
  return true;
}

void ConnectionLimiter::drop(std::map<std::string, int>& counts, const std::string& key) {
  auto it = counts.find(key);
  if (it == counts.end()) return;
  // Entries that reach zero are erased, so the map holds current holders only and does not grow
  // with past addresses.
  if (--it->second <= 0) counts.erase(it);
}

void ConnectionLimiter::release(Slot& slot) {
  switch (slot.kind) {
    case Kind::kUnidentified:
      --unidentified_;
      drop(by_address_, slot.key);
      break;
    case Kind::kUser:
      --users_;
      drop(by_user_, slot.key);
      break;
    case Kind::kPrivileged:
      --privileged_;
      break;
    case Kind::kNone:
      break;
  }
  slot.kind = Kind::kNone;
}

int ConnectionLimiter::inUse(Kind kind) const {
  switch (kind) {
    case Kind::kUnidentified: return unidentified_;
    case Kind::kUser: return users_;
    case Kind::kPrivileged: return privileged_;
    case Kind::kNone: break;
  }
  return 0;
}

int ConnectionLimiter::heldBy(Kind kind, const std::string& key) const {
  const auto& counts = kind == Kind::kUnidentified ? by_address_ : by_user_;
  if (kind != Kind::kUnidentified && kind != Kind::kUser) return 0;
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

bool ConnectionLimiter::privileged(const PeerIdentity& id) {
  return id.authenticated && (id.cluster_daemon || id.uid == 0);
}

std::string ConnectionLimiter::userKey(const PeerIdentity& id) {
  // The differing prefixes keep a proven uid and an unproven address from sharing one count.
  if (id.authenticated) return "uid " + std::to_string(id.uid);
  return "address " + std::string(id.address.c_str());
}
