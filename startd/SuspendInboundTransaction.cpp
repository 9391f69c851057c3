/*
 * Calls endRequest first, then Starters.suspend() when a Startd object exists.
 */
#include "SuspendInboundTransaction.h"

#include "Startd.h"
#include "util/Debug.h"

void SuspendInboundTransaction::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ SuspendStartd\n");
  endRequest();
  if (Startd* d = Startd::theStartd) d->Starters.suspend();
}
