/*
 * Ends the request, then resumes the daemon if there is one.
 */
#include "ResumeInboundTransaction.h"

#include "KmDaemon.h"

void ResumeInboundTransaction::do_command() {
  endRequest();
  if (KmDaemon* d = KmDaemon::theKmDaemon) d->resumeCommand();
}
