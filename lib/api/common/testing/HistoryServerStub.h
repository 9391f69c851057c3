// HistoryServerStub: for tests and benchmarks, a stand-in scheduling daemon
// that serves GetHistoryCmd 49 on an address and port (port 0: the system
// picks one), one connection after another on a thread of its own, until
// stop() or the destructor. Each request is answered with `answer`; with 1
// the bytes of `file` follow as a NetFile, or, with `break_transfer`, a
// length and no bytes before the connection is closed. The acknowledgement
// that comes back is counted; with `empty_on_ack` a nonzero one empties
// `file`, as the daemon does. With `drop_connections` every connection is
// closed as soon as it is taken. With `hold_transfer` too, the broken
// transfer announces a first piece and sends all but its last block, then
// holds the connection until release() (at most 30 s) before closing it: the
// requester waits inside the transfer meanwhile.
//
// Ownership: the stub owns its listener and thread. Thread safety: set the
// behaviour before start(); the counters are atomic and may be read at any
// time, the file's text after stop(). Every wait is bounded (30 s socket
// time-outs, 50 ms polls of the listener).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "net/testing/OneConnectionServer.h"
#include "sdo/CvStream.h"
#include "sdo/NetFile.h"
#include "thread/FileDesc.h"

class HistoryServerStub {
 public:
  int answer = 1;
  std::string file;  // the history file the stub ships
  bool break_transfer = false;
  bool empty_on_ack = true;
  bool drop_connections = false;  // close each connection before any answer
  bool hold_transfer = false;     // with break_transfer: hold it until release()

  HistoryServerStub() = default;
  ~HistoryServerStub() { stop(); }
  HistoryServerStub(const HistoryServerStub&) = delete;
  HistoryServerStub& operator=(const HistoryServerStub&) = delete;

  // Listens on address:port; false when the listener could not be had.
  bool start(const char* address, int port) {
    listener_ = new CvSocket(AF_INET, SOCK_STREAM);
    if (listener_->listen(port, 64, address) != 0 || (port_ = listener_->localPort()) <= 0) return false;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void release() { released_ = true; }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    delete listener_;
    listener_ = nullptr;
  }
  int port() const { return port_; }

  std::atomic<int> connections{0};   // connections taken
  std::atomic<int> requests{0};      // requests read
  std::atomic<int> reservations{0};  // of them, for the reservation history
  std::atomic<int> acks{0};          // acknowledgements read
  std::atomic<int> last_ack{-1};
  std::atomic<int> holding{0};  // broken transfers held so far

 private:
  void run() {
    while (!stopping_) {
      pollfd p{listener_->fd(), POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      CvSocket* conn = listener_->accept();
      if (!conn) continue;
      ++connections;
      if (drop_connections) {
        delete conn;
        continue;
      }
      conn->setTimeouts(30000, 30000);
      CvStream s(conn);
      serve(s, *conn);
    }
  }
  void serve(CvStream& s, CvSocket& conn) {
    if (!answerPreamble(s, conn)) return;
    int command = 0, reservation = 0;
    if (!s.route(command) || command != GetHistoryCmd || !s.route(reservation) || !s.skiprecord()) return;
    ++requests;
    if (reservation) ++reservations;
    s.encode();
    int a = answer;
    if (!s.route(a)) return;
    if (a != 1) {
      s.endofrecord(1);
      return;
    }
    if (break_transfer) {
      int64_t length = 1 << 20;
      s.route(length);
      if (hold_transfer) {
        int count = NetFile::kPiece, zero = 0;
        s.route(count);
        for (int i = 0; i < (NetFile::kPiece - 4096) / 4; ++i) s.route(zero);
        ++holding;
        for (int i = 0; i < 600 && !released_ && !stopping_; ++i) usleep(50000);
        return;
      }
      s.endofrecord(1);
      return;
    }
    FileDesc* fd = FileDesc::open(file.c_str(), O_RDWR);
    if (!fd || fd->fd() < 0) {
      delete fd;
      return;
    }
    NetFile shipped(fd, &s, string(file.c_str()));
    bool sent = shipped.send() >= 0;
    if (sent) {
      s.decode();
      int ack = 0;
      if (s.route(ack) && s.skiprecord()) {
        ++acks;
        last_ack = ack;
        if (ack && empty_on_ack && ftruncate(fd->fd(), 0) != 0) last_ack = -2;
      }
    }
    delete fd;
  }

  CvSocket* listener_ = nullptr;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> released_{false};
  std::thread thread_;
};
