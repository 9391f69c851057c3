// PassedConnection is the starter's end of a connection that the execution
// daemon handed over with a descriptor pass (task, task manager and sshd
// requests). The client's request record was read by the execution daemon;
// the new record stream starts at the next record, and the starter speaks
// first on it (an acknowledgement or the answer).
//
// Ownership: takes the descriptor; the destructor closes it unless
// release() handed it on. Sends and receives time out after 10 s, and all
// reads of the request end after request_ms (10 s unless a test asks for
// less) however the bytes trickle in,
// so a client that stops answering or sends slowly cannot hold the
// starter, which serves the request under its configuration lock.
// Thread safety: none; one request at a time.
// Failures: answer() and every stream operation return false/0 on a broken
// or timed-out connection; nothing throws.
#pragma once

#include "sdo/CvStream.h"

class CvSocket;

class PassedConnection {
 public:
  static constexpr int kRequestMs = 10000;
  explicit PassedConnection(int fd, int request_ms = kRequestMs);
  ~PassedConnection();
  PassedConnection(const PassedConnection&) = delete;
  PassedConnection& operator=(const PassedConnection&) = delete;

  CvStream& stream() { return stream_; }
  // The connection's descriptor, still owned; -1 once released.
  int fd() const { return fd_; }
  // Sends one int as a record of its own.
  bool answer(int value);
  // Hands the descriptor to the caller (a duplicate at 3 or above, close on
  // exec, without the time-outs) and closes the stream's own; -1 when the
  // duplicate failed.
  int release();

 private:
  int fd_;
  CvSocket* sock_;  // owned by stream_
  CvStream stream_;
};
