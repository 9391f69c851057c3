#include "sdo/PeerVersion.h"

#include <atomic>

namespace {
// Constant-initialised, so that a source installed by another file's static
// initialiser is never overwritten by this one's.
constinit std::atomic<PeerVersionSource> g_source{nullptr};
}  // namespace

PeerVersionSource set_peer_version_source(PeerVersionSource source) {
  return g_source.exchange(source);
}

int calling_peer_version() {
  PeerVersionSource source = g_source.load();
  return source ? source() : kNoPeerVersion;
}
