/*
 * Keeps a connection's socket with its peer's address text, and tells without waiting whether
 * input is pending.
 */
#include "fwork/NetConnection.h"

#include <poll.h>

#include "fwork/CvSocket.h"
#include "sdo/CvStream.h"

NetConnection::NetConnection(CvSocket* s) : sock(s), address(s->peerAddressText().c_str()) {}

NetConnection::~NetConnection() {
  // Once made, the stream owns the socket.
  if (stream)
    stream.reset();
  else
    delete sock;
}

// The zero timeout keeps poll from blocking; a hang-up or an error also answers false.
bool NetConnection::silent() const {
  pollfd p{sock->fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}
