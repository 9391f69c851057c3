// Machine is a peer machine as the framework sees it: its name, reference
// count, the protocol version its programs speak and its transaction
// counters. The current and the last known versions (-1 until learnt) are
// kept under the machine's "protocol lock"; a caller holding the record lock
// may take the protocol lock (record lock first).
//
// Machines live in a process-wide registry: get_machine(name) finds or makes
// the machine, find_machine(name, 1) only finds it; both hand the caller one
// reference, released with rel_ref. Names compare without regard to case
// (nameCompare) and are kept in lower case.
// Thread-safe.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "net/TransActionCounter.h"
#include "sdo/PeerVersion.h"
#include "sdo/ProtocolVersion.h"
#include "thread/Semaphore.h"
#include "util/String.h"

class Machine {
 public:
  explicit Machine(const char* name);
  virtual ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const char* name() const { return name_.c_str(); }

  int getVersion();
  int getLastKnownVersion();
  // Records the version a peer speaks now and marks the protocol field
  // changed; unless it is -1 (not known) it also becomes the last known one.
  void setVersion(int version);
  // When the last known version is below floor (or not known), both
  // versions become floor and the protocol field is marked changed, in one
  // hold of the protocol lock (a version learnt meanwhile is not lost).
  // True when it raised them.
  bool raiseVersion(int floor);

  virtual int get_ref(const char* label);
  virtual int rel_ref(const char* label);
  int display_ref() const { return ref_count_; }

  // Marks a routed field of the machine record as changed; the machine
  // record classes keep the change bits.
  virtual void setChangeBit(int spec) {}

  TransActionCounter& transactionCounter() { return counter_; }
  Semaphore& recordLock() RETURN_CAPABILITY(record_lock_) { return record_lock_; }

  // 0 when a and b name the same machine.
  static int nameCompare(const char* a, const char* b);
  static Machine* find_machine(const char* name, int lock);
  static Machine* get_machine(const char* name);
  // Installs the function that makes machines for get_machine (a daemon's
  // own machine class); null restores plain Machine objects.
  static void setFactory(Machine* (*make)(const char* name));
  // A new machine from the installed factory (a plain Machine without one),
  // not entered in the registry: count 0, owned by the caller.
  static Machine* makeMachine(const char* name);
  // Drops the registry's references (process end, tests).
  static void clearRegistry();
  // Every machine of the registry in name order, each with one reference
  // for the caller.
  static std::vector<Machine*> snapshot(const char* label);
  // Resolves the machine's name (blocking; never under the registry lock)
  // and keeps its first address; 0, or the resolver's error code.
  int get_addr_info();
  // The address get_addr_info kept, empty before.
  string address();

 protected:
  Semaphore record_lock_;
  std::atomic<int> ref_count_{0};
  string name_;
  int version_ = -1;
  int last_known_version_ = -1;
  Semaphore protocol_lock_;
  TransActionCounter counter_;
  std::mutex addr_lock_;
  string addr_;
};

// calling_peer_version() (sdo/PeerVersion.h) answers, for a thread talking to
// a peer machine, that machine's last known version; kNoPeerVersion when the
// thread has no peer machine.
// Routed field of the machine record that carries the protocol version.
constexpr int CV_VarProtocol = 25058;
