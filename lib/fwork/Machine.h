// Machine is a peer machine as the framework sees it: its name and the
// protocol version its programs speak. The current and the last known
// versions (-1 until learnt) are kept under the machine's "protocol lock".
// Thread-safe.
#pragma once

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
  // Records the version a peer speaks now; unless it is -1 (not known) it
  // also becomes the last known version.
  void setVersion(int version);

 protected:
  string name_;
  Semaphore protocol_lock_;
  int version_ = -1;
  int last_known_version_ = -1;
};

// The protocol version to write for the calling thread's peer: its machine's
// last known version, or kNoPeerVersion when the thread has no peer machine
// (the writer then writes as for a current peer).
constexpr int kNoPeerVersion = -1000;
int calling_peer_version();
// The protocol version this build speaks.
constexpr int CV_PROTOCOL_VERSION = 230;
