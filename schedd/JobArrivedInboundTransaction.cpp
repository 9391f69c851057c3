#include "schedd/JobArrivedInboundTransaction.h"

#include "schedd/KmDaemon.h"
#include "util/Debug.h"

void JobArrivedInboundTransaction::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ JobArrived\n");
  if (KmDaemon::theKmDaemon) KmDaemon::theKmDaemon->jobArrivedFromSubmit(*stream, this);
}
