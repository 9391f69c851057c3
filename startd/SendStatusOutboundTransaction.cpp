#include "startd/SendStatusOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/CvRouteDaemon.h"
#include "sdo/CvStream.h"
#include "startd/StartdStep.h"
#include "util/Debug.h"

SendStatusOutboundTransaction::SendStatusOutboundTransaction(StartdStep* step)
    : OutboundTransAction(JobStatusCmd, SockStream), step_id(step->id()), dispatch_time(step->dispatchTime()) {
  sender = CV_XactStartd;
  receiver = CV_XactSchedd;
  if (step->_status) status_copy = *step->_status;
}

void SendStatusOutboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->encode();
  stream->routeFlag(routeFlag());
  string sid = step_id;
  int when = static_cast<int>(dispatch_time);
  int ok = stream->route(sid) && stream->route(when);
  if (ok) {
    if (remoteVersion() >= 220) {
      ok = status_copy.routeFastPath(*stream);
    } else {
      Element* e = &status_copy;
      ok = stream->route(e);
    }
  }
  ok = ok && stream->endofrecord(1);
  if (!ok) {
    dprintfx(D_ALWAYS, "%s: Cannot send the status of step %s.\n", fn, step_id.c_str());
    status = 0;
    return;
  }
  int answer = 0;
  if (!receive_ack(answer)) {
    dprintfx(D_ALWAYS, "%s: Cannot receive the answer to the status of step %s.\n", fn, step_id.c_str());
    status = 0;
    return;
  }
  dprintfx(D_TRANSACTION, "%s: Status %s of step %s sent; answer %d.\n", fn, status_copy.stateName(),
           step_id.c_str(), answer);
  if (answer == 99) {
    // The node knows no networks yet.
    int networks = 0;
    stream->encode();
    status = stream->route(networks) && stream->endofrecord(1);
  }
}

int SendStatusOutboundTransaction::reInit(int tries) {
  if (tries <= 3) return RETRY;
  dprintfx(D_ALWAYS, "Status of step %s could not be sent to its scheduling daemon. Giving up.\n", step_id.c_str());
  return DEQUEUE;
}
