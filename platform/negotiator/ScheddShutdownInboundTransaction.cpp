/*
 * Reads an empty record and logs that the sender shuts down; it calls nothing that changes the
 * negotiator's steps or machines.
 */
#include "ScheddShutdownInboundTransaction.h"

#include "NegotiatorDaemon.h"
#include "util/Debug.h"

int ScheddShutdownInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "SCHEDD_SHUTDOWN");
}

void ScheddShutdownInboundTransaction::do_command() {
  stream->decode();
  status = stream->skiprecord();
  if (status)
    dprintfx(D_TRANSACTION, "SCHEDD_SHUTDOWN: Schedd on %s shuts down.\n",
             NegotiatorDaemon::peerName(machine).c_str());
}
