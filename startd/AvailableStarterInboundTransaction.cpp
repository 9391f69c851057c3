/*
 * Reads a starter's pid and moves that starter to the available ones if the sender is accepted.
 */
#include "AvailableStarterInboundTransaction.h"

#include <cerrno>

#include "Startd.h"
#include "util/Debug.h"

void AvailableStarterInboundTransaction::do_command() {
  stream->decode();
  int pid = 0;
  if (!stream->route(pid)) {
    dprintfx(D_ALWAYS, "SEND_STARTER_STATE: Cannot receive starter pid from Starter. errno = %d\n", errno);
    status = 0;
    return;
  }
  stream->skiprecord();
  // The sender is checked only after the whole record was consumed, so a refused request still
  // leaves status as it was.
  if (senderIsDaemon("AvailableStarterCmd")) Startd::theStartd->Starters.makeAvailable(pid);
}
