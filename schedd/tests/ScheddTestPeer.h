// Test helpers for the scheduling daemon's notices and orders: the other
// end of a connection in memory, and a daemon whose manager queues only
// collect what is queued.
//
// PeerFd: what the peer says is read from `in` (its end is a failed read);
// what the daemon writes lands in `out`, unless writes are made to fail.
// QueueRecordingDaemon holds one reference on every transaction queued to
// it and drops them with forget() or when it goes.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "net/OutboundTransAction.h"
#include "net/PeerIdentity.h"
#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "sdo/testing/WireBytes.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"

namespace schedd_test {

class PeerFd : public FileDesc {
 public:
  PeerFd(std::string answer, bool fail_writes) : FileDesc(-1), in(std::move(answer)), fail(fail_writes) {}
  ssize_t read(void* buf, size_t n) override {
    size_t left = in.size() - pos;
    if (n > left) n = left;
    memcpy(buf, in.data() + pos, n);
    pos += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const void* buf, size_t n) override {
    if (fail) return -1;
    out.append(static_cast<const char*>(buf), n);
    return static_cast<ssize_t>(n);
  }
  std::string in;
  size_t pos = 0;
  bool fail;
  std::string out;
};

// One record, last fragment, holding body.
inline std::string record(const std::string& body) {
  return wire_bytes::ints({static_cast<int>(0x80000000u | static_cast<unsigned>(body.size()))}) + body;
}
inline std::string int_answer(int v) {
  return record(wire_bytes::ints({v}));
}

// The int answers written on a stream, one per record (what a PeerFd's
// out holds after the daemon answered).
inline std::vector<int> answers(const std::string& out) {
  std::vector<int> v;
  for (size_t i = 0; i + 8 <= out.size(); i += 8) {
    auto b = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(out[i + 4 + k])); };
    v.push_back(static_cast<int>(b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3)));
  }
  return v;
}

// The identity of a peer: a user of uid 1000, or a cluster daemon (root).
inline PeerIdentity identity(const char* user, bool daemon, bool authenticated = true) {
  PeerIdentity p;
  p.authenticated = authenticated;
  p.user = user;
  p.cluster_daemon = daemon;
  p.uid = daemon ? 0 : 1000;
  return p;
}

struct Conn {
  explicit Conn(std::string answer = "", bool fail_writes = false)
      : peer(new PeerFd(std::move(answer), fail_writes)), stream(peer) {}
  PeerFd* peer;  // owned by the stream
  CvStream stream;
};

// Runs t on c as its queue would and releases it; the executeCommand result.
template <class T>
int run(T* t, Conn& c) {
  t->get_ref(nullptr);
  int ok = t->executeCommand(&c.stream);
  t->rel_ref(nullptr);
  return ok;
}

class QueueRecordingDaemon : public KmDaemon {
 public:
  QueueRecordingDaemon() : KmDaemon((Thread::initialize(), 1)) {}
  ~QueueRecordingDaemon() override { forget(); }
  int queueNegotiator(OutboundTransAction* t) override { return keep(negotiator, t); }
  int queueResourceManager(OutboundTransAction* t) override { return keep(resource_manager, t); }
  // The commands queued to q, in order.
  static std::vector<int> commands(const std::vector<OutboundTransAction*>& q) {
    std::vector<int> out;
    for (OutboundTransAction* t : q) out.push_back(t->command());
    return out;
  }
  void forget() {
    for (auto* q : {&negotiator, &resource_manager}) {
      std::vector<OutboundTransAction*> held;
      held.swap(*q);
      for (OutboundTransAction* t : held) t->rel_ref(nullptr);
    }
  }
  std::vector<OutboundTransAction*> negotiator;
  std::vector<OutboundTransAction*> resource_manager;

 private:
  static int keep(std::vector<OutboundTransAction*>& q, OutboundTransAction* t) {
    t->get_ref(nullptr);
    q.push_back(t);
    return 1;
  }
};

}  // namespace schedd_test
