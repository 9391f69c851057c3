/*
 * Takes the master's orders from cluster daemons: skips the empty record and logs the order number
 * found in the stream's route flag.
 */
#include "MasterOrderInboundTransaction.h"

#include "net/CvRouteDaemon.h"
#include "NegotiatorDaemon.h"
#include "util/Debug.h"

int MasterOrderInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "MASTER_ORDER");
}

void MasterOrderInboundTransaction::do_command() {
  int command = route_flag_number(stream->routeFlag());
  stream->decode();
  status = stream->skiprecord();
  if (status)
    dprintfx(D_TRANSACTION, "MASTER_ORDER: Order %d from %s taken.\n", command,
             NegotiatorDaemon::peerName(machine).c_str());
}
