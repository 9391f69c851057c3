#include "StepLimitInboundTransaction.h"

#include "NegotiatorDaemon.h"
#include "util/Debug.h"

int StepLimitInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "STEP_LIMIT");
}

void StepLimitInboundTransaction::do_command() {
  stream->decode();
  string sid;
  int limit_type = 0;
  status = stream->route(sid) && stream->route(limit_type) && stream->skiprecord();
  string peer = NegotiatorDaemon::peerName(machine);
  if (!status) {
    dprintfx(D_ALWAYS, "STEP_LIMIT: Cannot receive step limit notice from %s.\n", peer.c_str());
    return;
  }
  dprintfx(D_TRANSACTION, "STEP_LIMIT: %s limit of step %s reached, reported by %s; noted.\n",
           limit_type == 2 ? "Hard Wall Clock" : "Soft Wall Clock", sid.c_str(), peer.c_str());
  status = send_ack(1);
}
