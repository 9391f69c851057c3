/*
 * Sends a transaction by writing its number to the stream, then repeating reExecute() until it
 * answers nonzero; the result is whatever status holds by then.
 */
#include "net/OutboundTransAction.h"

#include "thread/Thread.h"

OutboundTransAction::OutboundTransAction(int n, SocketType type) : number(n), sock_type(type) {}
OutboundTransAction::~OutboundTransAction() = default;

int OutboundTransAction::remoteVersion() {
  if (dest) {
    int v = dest->getLastKnownVersion();
    // Zero or below counts as unknown, and our own version is assumed.
    if (v > 0) return v;
  }
  return CV_PROTOCOL_VERSION;
}

int OutboundTransAction::executeCommand(CvStream* s) {
  stream = s;
  status = 1;
  s->encode();
  s->routeFlag(routeFlag());
  int n = number;
  if (!s->route(n)) {
    status = 0;
    return 0;
  }
  while (reExecute() == 0) {
  }
  return status;
}

int OutboundTransAction::receive_ack(int& ack) {
  stream->decode();
  int rc = stream->route(ack);
  if (rc) rc = stream->skiprecord();
  return rc;
}

void EOTCmd::do_command() {
  // Ends the record that began with the number 0 written by executeCommand.
  stream->endofrecord(1);
  // Connections carry no SSL layer in this build, so there is nothing more
  // to shut down.
}

void EOTCmd::set_thread_control() { Thread::loseControl(); }
