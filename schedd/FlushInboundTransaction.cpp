/*
 * Ends the request, then has the daemon, if there is one, flush.
 */
#include "FlushInboundTransaction.h"

#include "KmDaemon.h"

void FlushInboundTransaction::do_command() {
  endRequest();
  if (KmDaemon* d = KmDaemon::theKmDaemon) d->flushCommand();
}
