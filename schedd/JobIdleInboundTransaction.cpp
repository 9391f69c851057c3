/*
 * Passes the stream and the peer's identity to JobControl::jobIdle; without a daemon object status
 * is 0.
 */
#include "JobIdleInboundTransaction.h"

#include "KmDaemon.h"

void JobIdleInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  status = d ? d->jobControl().jobIdle(*stream, peerIdentity()) : 0;
}
