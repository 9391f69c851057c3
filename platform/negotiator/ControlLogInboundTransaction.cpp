/*
 * Reads the order's number from the stream's route flag before switching to decode, then reads the
 * element, releases it whether or not the rest of the record could be skipped, and acknowledges.
 */
#include "ControlLogInboundTransaction.h"

#include "net/CvRouteDaemon.h"
#include "NegotiatorDaemon.h"
#include "sdo/Context.h"
#include "util/Debug.h"

int ControlLogInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "CONTROL");
}

void ControlLogInboundTransaction::do_command() {
  int command = route_flag_number(stream->routeFlag());
  stream->decode();
  Element* e = nullptr;
  status = stream->route(e) && stream->skiprecord();
  if (e) release_element(e);
  if (!status) return;
  dprintfx(D_TRANSACTION, "CONTROL: Control order %d taken.\n", command);
  status = send_ack(1);
}
