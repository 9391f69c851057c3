// Test helper: while a PeerAt lives, the thread that made it talks to a peer
// at the given protocol version (kNeverLearnt: a peer machine whose version
// was never learnt, as net's Machine answers it); other threads have no peer.
// Not nestable: one PeerAt at a time.
#pragma once

#include "sdo/PeerVersion.h"

constexpr int kNeverLearnt = -1;

class PeerAt {
 public:
  explicit PeerAt(int version) {
    version_here() = version;
    previous_ = set_peer_version_source([] { return version_here(); });
  }
  ~PeerAt() {
    set_peer_version_source(previous_);
    version_here() = kNoPeerVersion;
  }
  PeerAt(const PeerAt&) = delete;
  PeerAt& operator=(const PeerAt&) = delete;

 private:
  static int& version_here() {
    static thread_local int version = kNoPeerVersion;
    return version;
  }
  PeerVersionSource previous_;
};
