// NetConnection is one accepted stream connection of a network process on
// its way through CvNetProcess: the socket alone until its preamble is read,
// then the stream on it and the peer it proved to be, and the slot it holds
// while a thread serves it (ConnectionLimiter).
//
// Ownership: it owns the socket, through the stream once that is made;
// deleting it closes the connection. Thread safety: one thread at a time (a
// connection thread, or the network process under its connection lock while
// the connection waits).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "net/ConnectionLimiter.h"
#include "net/PeerIdentity.h"

class CvSocket;
class CvStream;

class NetConnection {
 public:
  // Takes over s.
  explicit NetConnection(CvSocket* s);
  ~NetConnection();
  NetConnection(const NetConnection&) = delete;
  NetConnection& operator=(const NetConnection&) = delete;

  // Nothing has arrived yet, not even the end of the connection.
  bool silent() const;
  // The whole first record (the preamble) is already in the socket's
  // buffer, so a thread that reads it is not held by a peer sending it
  // slowly. Looks without reading; false when it cannot tell.
  bool preambleArrived() const;

  CvSocket* sock;
  std::unique_ptr<CvStream> stream;
  PeerIdentity id;
  bool introduced = false;  // the preamble has been read
  std::string address;      // the peer's, as accepted
  std::string user;         // ConnectionLimiter::userKey, once introduced
  ConnectionLimiter::Slot slot;
  std::chrono::steady_clock::time_point since;  // when its wait began
  int rank = 0;  // its place when slots are handed to the waiting
};
