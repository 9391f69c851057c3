/*
 * Passes the request to the daemon's JobControl; with no daemon, status is 0.
 */
#include "JobControlResumeInboundTransaction.h"

#include "KmDaemon.h"

void JobControlResumeInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  status = d ? d->jobControl().jobControlResume(*stream, peerIdentity()) : 0;
}
