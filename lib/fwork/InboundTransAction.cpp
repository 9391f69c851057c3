#include "fwork/InboundTransAction.h"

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
