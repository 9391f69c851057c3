// FakeTaskHost: a stand-in for a host's execution daemon and the step's
// starter on a loopback port (port 0), for the task requests' tests. It
// serves one connection on its own thread: the daemon's part reads the
// preamble and the request record through its own stream and then hands the
// connection on, so the starter's part reads and writes through a fresh
// stream, as after a descriptor pass. The starter's part answers as the play
// says; the command record is read by the test's reader. The answer and the
// bytes behind it leave in one write, so a reader that buffers would eat them.
// What the peer saw is valid once saw() has joined its thread; every wait
// is bounded (30 s).
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"
#include "thread/FileDesc.h"
#include "util/String.h"

struct PeerPlay {
  bool close_before_ack = false;
  int first = 0;       // the starter's first int
  int answer = 0;      // the final answer
  std::string behind;  // raw bytes written right behind the answer
};

struct PeerSaw {
  int command = -1;
  std::string step_id;
  bool request_read = false;
  bool command_read = false;
  bool got_pid = false;
  int pid = -1;
  std::string task;
  int io_flag = -1;
};

// Reads the command record's items (not its end) into saw; false on failure.
using CommandReader = std::function<bool(CvStream& s, int first, PeerSaw& saw)>;

class FakeTaskHost {
 public:
  FakeTaskHost(PeerPlay play, CommandReader reader) : play_(std::move(play)), reader_(std::move(reader)) {
    ok_ = listener_.listen(0, 4, "127.0.0.1") == 0;
    port_ = listener_.localPort();
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~FakeTaskHost() {
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_ && port_ > 0; }
  int port() const { return port_; }
  const PeerSaw& saw() {
    if (thread_.joinable()) thread_.join();
    return saw_;
  }

 private:
  void serve() {
    pollfd p{listener_.fd(), POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) return;
    CvSocket* conn = listener_.accept();
    if (!conn) return;
    conn->setTimeouts(30000, 30000);
    int raw = dup(conn->fd());
    {
      CvStream daemon(conn);  // owns conn
      daemon.decode();
      PeerIdentity id;
      if (!readPreamble(daemon, *conn, id)) return close_raw(raw);
      daemon.encode();
      int version = CV_PROTOCOL_VERSION;
      if (!daemon.route(version) || !daemon.endofrecord(1)) return close_raw(raw);
      daemon.decode();
      string sid;
      if (!daemon.route(saw_.command) || !daemon.route(sid) || !daemon.skiprecord()) return close_raw(raw);
      saw_.step_id = sid.c_str();
      saw_.request_read = true;
    }
    if (play_.close_before_ack) return close_raw(raw);
    CvStream starter(new FileDesc(raw));  // owns raw
    starter.encode();
    if (!starter.route(play_.first) || !starter.endofrecord(1)) return;
    if (play_.first < 0) return;
    starter.decode();
    if (!reader_(starter, play_.first, saw_) || !starter.skiprecord()) return;
    saw_.command_read = true;
    uint32_t words[2] = {htonl(0x80000004u), htonl(static_cast<uint32_t>(play_.answer))};
    std::string out(reinterpret_cast<const char*>(words), sizeof words);
    out += play_.behind;
    ssize_t w = ::write(raw, out.data(), out.size());
    (void)w;
  }
  static void close_raw(int fd) {
    if (fd >= 0) ::close(fd);
  }

  PeerPlay play_;
  CommandReader reader_;
  PeerSaw saw_;
  CvSocket listener_{AF_INET, SOCK_STREAM};
  bool ok_ = false;
  int port_ = -1;
  std::thread thread_;
};

// Everything readable on fd until end of file (each wait bounded).
inline std::string read_to_end(int fd) {
  std::string got;
  char buf[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}
