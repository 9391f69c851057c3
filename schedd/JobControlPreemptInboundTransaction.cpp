/*
 * Passes the request to the daemon's JobControl; without a daemon, status is 0.
 */
#include "JobControlPreemptInboundTransaction.h"

#include "KmDaemon.h"

void JobControlPreemptInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  status = d ? d->jobControl().jobControlPreempt(*stream, peerIdentity()) : 0;
}
