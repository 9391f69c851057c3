#include "fwork/InboundTransAction.h"

#include <memory>

namespace {
thread_local const PeerIdentity* t_peer = nullptr;
thread_local bool t_refused = false;
}

void note_refused_transaction() { t_refused = true; }
bool take_refused_transaction() {
  bool r = t_refused;
  t_refused = false;
  return r;
}

const PeerIdentity* current_peer_identity() { return t_peer; }
void set_current_peer_identity(const PeerIdentity* id) { t_peer = id; }

int InboundTransAction::remoteVersion() {
  if (machine) {
    int v = machine->getVersion();
    if (v > 0) return v;
  }
  return CV_PROTOCOL_VERSION;
}

int InboundTransAction::send_ack(int ack) {
  stream->encode();
  int rc = stream->route(ack);
  if (rc) rc = stream->endofrecord(1);
  return rc;
}

int InboundTransAction::receiveDatum(std::string& bytes) {
  stream->decode();
  char* buf = nullptr;
  int len = 0;
  status = stream->route_bytes(buf, len) && stream->skiprecord();
  std::unique_ptr<char[]> owned(buf);
  if (status && buf) bytes.assign(buf, static_cast<size_t>(len));
  return status;
}
