#include "PassSocketInboundTransaction.h"

#include <cerrno>

#include "Startd.h"
#include "util/Debug.h"

bool PassSocketInboundTransaction::readStepId() {
  stream->decode();
  if (!stream->route(step_id)) {
    dprintfx(D_ALWAYS, "PASS_SOCKET: Can't read step id. errno = %d\n", errno);
    status = 0;
    return false;
  }
  stream->skiprecord();
  return true;
}

void PassSocketInboundTransaction::pass(int code) {
  Startd::theStartd->Starters.pass_open_socket(*stream, step_id, code, peerIdentity());
  // The connection now belongs to the starter (or was answered -8): this
  // daemon serves nothing more on it.
  status = 0;
}
