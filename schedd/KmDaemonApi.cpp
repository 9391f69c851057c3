// Notices to the listener that an interactive job keeps on its submit host.
#include "net/Machine.h"
#include "net/MachineQueue.h"
#include "job/Job.h"
#include "APINotifyOutboundTransaction.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "PxrEventOutboundTransaction.h"
#include "ScheddStep.h"
#include "util/Debug.h"

namespace {
// Queues the notice t about ss and logs it as tellAPI (state_notice) or
// tellISS does; the reference the caller made t with is released here.
void queue_notice(KmDaemon& d, ScheddStep* ss, PxrEventOutboundTransaction* t, bool state_notice) {
  const char* label = state_notice ? "KmDaemon::tellAPI" : "KmDaemon::tellISS";
  const string& host = t->apiHost();
  Job* job = ss->step->job();
  bool known = job && !job->submitHost().empty() && t->apiPort() > 0;
  int queued = known && d.queueToAPI(host, t->apiPort(), t);
  const char* state = Step::stateName(ss->step->state());
  if (state_notice) {
    if (queued)
      dprintfx(D_TRANSACTION, "tellAPI: Sent state %s to %s.\n", state, host.c_str());
    else
      dprintfx(D_ALWAYS, "tellAPI: Unable to send state %s to %s.\n", state, host.c_str());
  } else {
    if (queued)
      dprintfx(D_TRANSACTION, "tellISS: Sending APINotifyOutboundTx to %s.\n", host.c_str());
    else
      dprintfx(D_ALWAYS, "tellISS: Unable to queue APINotifyOutboundTx to %s.\n", host.c_str());
  }
  t->rel_ref(label);
}
}  // namespace

void KmDaemon::tellAPI(ScheddStep* ss) {
  if (!ss || !ss->step) return;
  auto* t = new PxrEventOutboundTransaction(ss, *this);
  t->get_ref("KmDaemon::tellAPI");
  t->routeDaemons(CV_XactSchedd, CV_XactAPI);
  queue_notice(*this, ss, t, true);
}

void KmDaemon::tellISS(ScheddStep* ss) {
  if (!ss || !ss->step) return;
  // Its route-flag word keeps the kinds it was built with.
  auto* t = new APINotifyOutboundTransaction(ss, *this);
  t->get_ref("KmDaemon::tellISS");
  queue_notice(*this, ss, t, false);
}

int KmDaemon::queueToAPI(const string& host, int port, OutboundTransAction* t) {
  if (host.empty() || port <= 0 || !t) return 0;
  auto* q = new MachineQueue(host.c_str(), port, SockStream, AfInet);
  Machine* m = Machine::get_machine(host.c_str());
  if (m) {
    q->setMachine(m);
    m->rel_ref("KmDaemon::queueToAPI");
  }
  int queued = q->enQueue(t);
  // The queue's worker keeps it while it has work; it goes with its last
  // notice.
  q->rel_ref();
  return queued;
}
