// ConnectionLimiter decides which connections of a network process may be
// served on a thread of their own, so that one peer opening connections can
// neither exhaust the process's threads nor take every slot from the others.
// It only counts: CvNetProcess keeps the connections that must wait and
// asks again when a slot frees.
//
// A connection served on a thread holds one slot of one class:
//   unidentified  its preamble is being read; known only by its address;
//   user          a peer that is neither a cluster daemon nor root, known by
//                 its authenticated uid, or by its address when it proved
//                 nothing;
//   privileged    an authenticated cluster daemon or root.
// With M slots in all: unidentified connections take at most M/4 slots, and
// M/16 from any one address; users take at most M/2, and M/8 for any one
// user; privileged peers may take any free slot, so at least M/4 stay theirs
// whatever users do (every share is at least 1). Every peer, a daemon too,
// first needs an unidentified slot to have its preamble read: CvNetProcess
// hands a freed one to a waiting connection whose preamble is whole first,
// so that peers trickling theirs delay the others but cannot lock them out.
//
// Failures: the take operations answer false and leave the slot alone when
// a limit is reached. Thread safety: none; the owner serialises every call
// under its own lock.
#pragma once

#include <map>
#include <string>

class PeerIdentity;

class ConnectionLimiter {
 public:
  static constexpr int kDefaultMaxConnections = 256;

  enum class Kind { kNone, kUnidentified, kUser, kPrivileged };
  // The slot of one connection; key is its address while it is
  // unidentified, its user key (userKey) once it is a user.
  struct Slot {
    Kind kind = Kind::kNone;
    std::string key;
  };

  explicit ConnectionLimiter(int max_connections = kDefaultMaxConnections);

  // The number of slots (at least 1). Lowering it ends no connection: new
  // ones wait until the count is below the new limits.
  void setMaxConnections(int n);
  int maxConnections() const { return max_; }

  // Takes an unidentified slot for a connection from address.
  // REQUIRES: slot holds nothing.
  bool takeUnidentified(const std::string& address, Slot& slot);
  // Moves an unidentified slot to the class of the peer it turned out to
  // be. A privileged peer always keeps its slot; a user keeps it while the
  // user limits allow, otherwise the slot is given up, slot.key names the
  // user and the answer is false: the connection then waits for takeUser.
  bool identify(Slot& slot, const PeerIdentity& id);
  // Takes a user slot for the user key.
  // REQUIRES: slot holds nothing.
  bool takeUser(const std::string& key, Slot& slot);
  // Gives the slot up (a slot holding nothing is left alone).
  void release(Slot& slot);

  int inUse() const { return unidentified_ + users_ + privileged_; }
  int inUse(Kind kind) const;
  // Slots held by one address (unidentified) or one user key (users).
  int heldBy(Kind kind, const std::string& key) const;

  // Whether id is a cluster daemon or root, as its credential proved.
  static bool privileged(const PeerIdentity& id);
  // "uid <n>" for an authenticated peer, "address <text>" otherwise.
  static std::string userKey(const PeerIdentity& id);

 private:
  int unidentified_limit() const;
  int per_address_limit() const;
  int user_limit() const;
  int per_user_limit() const;
  static void drop(std::map<std::string, int>& counts, const std::string& key);

  int max_;
  int unidentified_ = 0;
  int users_ = 0;
  int privileged_ = 0;
  std::map<std::string, int> by_address_;
  std::map<std::string, int> by_user_;
};
