// OneConnectionServer: for tests, a stand-in peer that listens on a loopback
// port the system picks (or on a unix-domain path) and serves one connection
// on a thread of its own: it waits at most 30 s for the connection, gives it
// 30 s timeouts and hands it to the serve function, which owns it (it passes
// it on to a CvStream). Nothing is served when no connection comes.
//
// Ownership: the server owns its listener and the serving thread. Thread
// safety: declare it as its owner's last member, so that what serve touches
// is there before the thread starts and still there until the destructor has
// joined it; join() waits for the serving to end, after which what serve
// wrote may be read. ok() is false when the listener could not be had.
//
// answerPreamble(s, conn) plays the daemon's side of a connection's start:
// reads the caller's preamble, writes the protocol version, and leaves s
// decoding the request record; false when the conversation broke.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "net/CvSocket.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"

class OneConnectionServer {
 public:
  using Serve = std::function<void(CvSocket* conn)>;

  // On a loopback port.
  explicit OneConnectionServer(Serve serve) : listener_(AF_INET, SOCK_STREAM), serve_(std::move(serve)) {
    ok_ = listener_.listen(0, 4, "127.0.0.1") == 0 && (port_ = listener_.localPort()) > 0;
    start();
  }
  // On a unix-domain path; port() is -1.
  OneConnectionServer(const std::string& path, Serve serve)
      : listener_(AF_UNIX, SOCK_STREAM), serve_(std::move(serve)) {
    ok_ = listener_.listen(path.c_str(), 4) == 0;
    start();
  }
  ~OneConnectionServer() { join(); }
  OneConnectionServer(const OneConnectionServer&) = delete;
  OneConnectionServer& operator=(const OneConnectionServer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void start() {
    if (ok_) thread_ = std::thread([this] { run(); });
  }
  void run() {
    pollfd p{listener_.fd(), POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) return;
    CvSocket* conn = listener_.accept();
    if (!conn) return;
    conn->setTimeouts(30000, 30000);
    serve_(conn);
  }

  CvSocket listener_;
  Serve serve_;
  bool ok_ = false;
  int port_ = -1;
  std::thread thread_;
};

inline bool answerPreamble(CvStream& s, CvSocket& conn) {
  s.decode();
  PeerIdentity id;
  if (!readPreamble(s, conn, id)) return false;
  s.encode();
  int version = CV_PROTOCOL_VERSION;
  if (!s.route(version) || !s.endofrecord(1)) return false;
  s.decode();
  return true;
}
