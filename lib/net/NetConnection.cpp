#include "net/NetConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstdint>

#include "net/CvSocket.h"
#include "sdo/CvStream.h"

NetConnection::NetConnection(CvSocket* s) : sock(s), address(s->peerAddressText().c_str()) {}

NetConnection::~NetConnection() {
  // Once made, the stream owns the socket.
  if (stream)
    stream.reset();
  else
    delete sock;
}

bool NetConnection::silent() const {
  pollfd p{sock->fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

bool NetConnection::preambleArrived() const {
  // A record is a row of fragments, each behind a four-byte mark (big
  // endian: the last-fragment bit, then the length). A preamble is small:
  // one that does not fit in what is looked at is not counted as arrived.
  unsigned char buf[8192];
  ssize_t n = ::recv(sock->fd(), buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return false;
  size_t at = 0, have = static_cast<size_t>(n);
  for (;;) {
    if (have - at < 4) return false;
    uint32_t mark = (uint32_t{buf[at]} << 24) | (uint32_t{buf[at + 1]} << 16) | (uint32_t{buf[at + 2]} << 8) |
                    uint32_t{buf[at + 3]};
    size_t len = mark & 0x7fffffffu;
    at += 4;
    if (len > have - at) return false;
    at += len;
    if (mark & 0x80000000u) return true;
  }
}
