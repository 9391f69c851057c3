#include "JobArrivedInboundTransaction.h"

#include "KmDaemon.h"
#include "util/Debug.h"

void JobArrivedInboundTransaction::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ JobArrived\n");
  // A refused job may have left its records half read: the connection then
  // ends rather than read the rest as commands.
  status = KmDaemon::theKmDaemon ? KmDaemon::theKmDaemon->jobArrivedFromSubmit(*stream, this) : 0;
}
