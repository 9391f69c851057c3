// DroppingDaemon is a scheduling daemon for benchmarks and tests that
// drive its step handlers in process: every outbound transaction is let go
// as it is queued (to the central manager, its job updates included, the
// resource manager, the execution daemons, submitting programs and the
// daemon itself), and the hierarchical fan-out to the execution daemons is
// dropped before its sending thread would start, so nothing goes on the
// wire. A fair-share notice is answered first as a central manager with
// fair share on answers (FairShare::fair_share_interval()): a notice that
// ends unanswered logs a failure and one answered 0 turns fair share off,
// neither of which happens where the central manager takes its notices.
//
// Ownership: keeps nothing it is given; a transaction queued with no
// reference of its own is disposed of, one the caller holds stays the
// caller's. Thread safety: as KmDaemon's queues (any thread). Calls
// Thread::initialize itself.
#pragma once

#include "CentralManagerNotices.h"
#include "FairShare/FairShare.h"
#include "KmDaemon.h"
#include "SendFairShareDataOutboundTransaction.h"
#include "net/OutboundTransAction.h"
#include "thread/Thread.h"
#include "util/Ref.h"

namespace schedd_test {

inline int drop(OutboundTransAction* t) {
  Ref<OutboundTransAction> hold(t, nullptr);
  return t ? 1 : 0;
}

class DroppingDaemon : public KmDaemon {
 public:
  DroppingDaemon() : KmDaemon((Thread::initialize(), 1)) { cmNotices().setSink(&drop); }
  int queueNegotiator(OutboundTransAction* t) override {
    if (auto* fs = dynamic_cast<SendFairShareDataOutboundTransaction*>(t))
      fs->return_code = FairShare::fair_share_interval();
    return drop(t);
  }
  int queueResourceManager(OutboundTransAction* t) override { return drop(t); }
  int queueToStartd(CvMachine*, OutboundTransAction* t) override { return drop(t); }
  int queueToAPI(const string&, int, OutboundTransAction* t) override { return drop(t); }
  int queueLocalScheddCommand(OutboundTransAction* t) override { return drop(t); }
  using KmDaemon::sendHierJobCmd;
  // The caller holds hc and releases it.
  void sendHierJobCmd(HierarchicalCommunique*, const string&, int, Vector<string>*, long, int,
                      int*) override {}
};

}  // namespace schedd_test
