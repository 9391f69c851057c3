#include "StartdJobStartOrder.h"

#include "fwork/HierarchicalCommunique.h"
#include "fwork/InboundTransAction.h"
#include "net/PeerIdentity.h"
#include "LocalJobStartTransaction.h"
#include "Startd.h"

void StartdJobStartOrder::deliver(Semaphore* sem, int& status, HierarchicalCommunique& hc) {
  int v = get_oldest_cv_version();
  auto* t = new LocalJobStartTransaction(v < CV_VERSION_JOB_BUFFER ? getJob() : nullptr, sem, status, hc);
  if (v >= CV_VERSION_JOB_BUFFER) {
    t->data = &get_job_buffer();
    // The framework counts the originator as depth 0; the step's tree has
    // its top node at level 0.
    t->_depth = hc.depth() > 0 ? hc.depth() - 1 : 0;
  }
  t->oldest_cv_version = v;
  if (const PeerIdentity* peer = current_peer_identity()) t->sender_host = peer->host;
  Startd::theStartd->queueLocal(t);
}
