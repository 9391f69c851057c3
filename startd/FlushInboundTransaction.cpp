/*
 * Ends the request first, then flushes the starter table if the daemon object exists.
 */
#include "FlushInboundTransaction.h"

#include "Startd.h"
#include "util/Debug.h"

void FlushInboundTransaction::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ FlushStartd\n");
  endRequest();
  if (Startd* d = Startd::theStartd) d->Starters.flush();
}
