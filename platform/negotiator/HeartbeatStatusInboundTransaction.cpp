/*
 * Reads the counted buffer to its end, logs its length and acknowledges it.
 */
#include "HeartbeatStatusInboundTransaction.h"

#include "NegotiatorDaemon.h"
#include "util/Debug.h"

int HeartbeatStatusInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "HEARTBEAT_STATUS");
}

void HeartbeatStatusInboundTransaction::do_command() {
  stream->decode();
  char* bytes = nullptr;
  int len = 0;
  status = stream->route_bytes(bytes, len) && stream->skiprecord();
  // Freed before the status test so that both paths release it; bytes is still null if nothing was
  // allocated, and delete[] accepts that.
  delete[] bytes;
  string peer = NegotiatorDaemon::peerName(machine);
  if (!status) {
    dprintfx(D_ALWAYS, "HEARTBEAT_STATUS: Cannot receive adapter heartbeat status from %s.\n", peer.c_str());
    return;
  }
  dprintfx(D_TRANSACTION, "HEARTBEAT_STATUS: Adapter heartbeat status (%d bytes) from %s not used.\n", len,
           peer.c_str());
  status = send_ack(1);
}
