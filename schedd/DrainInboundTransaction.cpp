/*
 * Ends the request, then has the daemon, if there is one, drain.
 */
#include "DrainInboundTransaction.h"

#include "KmDaemon.h"

void DrainInboundTransaction::do_command() {
  endRequest();
  if (KmDaemon* d = KmDaemon::theKmDaemon) d->drainCommand(false);
}
