#include "fwork/HierarchicalMessageIn.h"

#include <atomic>

#include "fwork/HierarchicalCommunique.h"
#include "net/PeerIdentity.h"
#include "thread/Event.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/Ref.h"

int HierarchicalMessageIn::delivery_timeout_ms = 300000;

namespace {
int refuse_unless_daemon(const PeerIdentity* peer, const char* what) {
  if (peer && peer->authenticated && peer->cluster_daemon) return 0;
  dprintfx(D_ALWAYS, "%s: refusing %s from %s: the sender is not a cluster daemon\n", dprintf_command(), what,
           peer ? peer->address.c_str() : "an unknown peer");
  return 1;
}

// Waits for the delivery's semaphore on a thread of its own, so a delivery
// that never posts cannot hold this transaction for ever.
// The delivery may finish after this transaction gave up waiting, so what it
// writes to (the status) and reads (the message) lives here, held by both.
struct Delivery {
  explicit Delivery(HierarchicalCommunique* m) : hc(m, "Delivery") {}
  Semaphore sem{0, 0, Semaphore::SEM_DEFAULT};
  Event done;
  int status = 1;
  Ref<HierarchicalCommunique> hc;
  std::atomic<int> holders{2};  // the transaction and the waiting thread
  void release() {
    if (--holders == 0) delete this;
  }
};

void wait_delivery(void* arg) {
  auto* d = static_cast<Delivery*>(arg);
  d->sem.p();
  d->done.post(0);
  d->release();
}
}  // namespace

int HierarchicalMessageIn::commandFilter() { return refuse_unless_daemon(peerIdentity(), "a hierarchical message"); }

void HierarchicalMessageIn::set_thread_control() { Thread::loseControl(); }

void HierarchicalMessageIn::do_command() {
  stream->decode();
  Ref<HierarchicalCommunique> hc(new HierarchicalCommunique, "HierarchicalMessageIn::do_command");
  Element* e = hc.get();
  if (!stream->route(e) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "%s: cannot read a hierarchical message from %s\n", dprintf_command(),
             machine ? machine->name() : "?");
    status = 0;
    return;
  }
  status = send_ack(1);
  if (hc->destinations().size() == 0 || !hc->data()) return;
  // The forwarding thread's own reference; forward() releases it.
  Ref<HierarchicalCommunique> fwd(hc.get(), "HierarchicalCommunique::forward");
  ThreadAttrs attrs;
  if (Thread::start(attrs, HierarchicalCommunique::forward, fwd.get(), 0, "Send Hierarchical Message") < 0)
    fwd.reset();
  else
    (void)fwd.release();

  string self = const_cast<Vector<string>&>(hc->destinations())[0];
  auto* d = new Delivery(hc.get());
  hc->data()->deliver(&d->sem, d->status, *hc);
  if (Thread::start(attrs, wait_delivery, d, 0, "delivery wait") < 0) {
    d->sem.p();
    d->done.post(0);
    d->release();
  }
  int code = 0;
  int st = d->done.wait(delivery_timeout_ms, &code) ? d->status : HierarchicalData::HIC_DELIVERY_TIMEOUT;
  d->release();
  // A delivery may answer success with several bits (1, HIC_OK or both);
  // only an error bit is reported back to the originator.
  if (st & ~(1 | HierarchicalData::HIC_OK)) hc->reportLocalFailure(self.c_str(), st);
}

int HierarchicalFailureIn::commandFilter() { return refuse_unless_daemon(peerIdentity(), "a hierarchical failure"); }

void HierarchicalFailureIn::do_command() {
  stream->decode();
  Element* e = nullptr;
  if (!Element::route_decode(*stream, e) || !stream->skiprecord()) {
    release_element(e);
    status = 0;
    return;
  }
  status = send_ack(1);
  auto* d = dynamic_cast<HierarchicalData*>(e);
  if (!d) {
    release_element(e);
    return;
  }
  Ref<HierarchicalData> held(d, "HierarchicalFailureIn::do_command");
  d->reportFailure();
}
