#include "schedd/ResumeInboundTransaction.h"

#include "schedd/KmDaemon.h"

void ResumeInboundTransaction::do_command() {
  endRequest();
  if (KmDaemon* d = KmDaemon::theKmDaemon) d->resumeCommand();
}
