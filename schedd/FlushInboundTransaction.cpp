#include "schedd/FlushInboundTransaction.h"

#include "schedd/KmDaemon.h"

void FlushInboundTransaction::do_command() {
  endRequest();
  if (KmDaemon* d = KmDaemon::theKmDaemon) d->flushCommand();
}
