// FakeStarterPeer: for tests, a host's execution daemon and the step's
// starter behind it, on a loopback port the system picks. It serves one
// connection on a thread of its own, as the two would:
//   daemon:  reads the preamble, writes the protocol version, reads the
//            request record {command, step id} through its own stream;
//   then the connection is handed on (as after a descriptor pass) and the
//   starter reads and writes through a fresh stream:
//   starter: writes play.first, a record of its own (the task request's
//            first answer, or the sshd request's port);
//            for a task request whose first int is >= 0: reads
//            {[manager pid, only after a first int of 1], command, io_flag},
//            then writes the final answer raw (record mark 0x80000004 and
//            the int) with play.behind right after it, in one write, and
//            closes;
//            a reader given to the constructor reads that command record's
//            items in place of the task request's ones (another request);
//            otherwise (a negative first int, or play.answer_only): reads
//            what the caller still sends until it closes (at most 30 s).
// play.close_before_ack closes the connection right after the request.
// Every wait of the peer is bounded (30 s).
//
// Ownership: the peer owns its listener and connection. Thread safety:
// construct, call port(), then saw(), which joins the serving thread; what
// it answers is only valid after that. A conversation that breaks ends the
// serving with what was seen so far. ok() is false when no loopback port
// could be had.
//
// read_to_end(fd) answers every byte read from fd until end of file, a
// read failure, or 30 s without a byte.
//
// run_against_peer(play, call, reader) makes one request, call(port), against
// a peer playing play: answers the call's result, the output read to its end
// from the descriptor the call answered (closed then), and what the peer saw.
// It is for calls that answer a descriptor or a negative code: any result
// above 0 is taken for a descriptor, read and closed (a call that answers
// another positive number, a port say, would close an unrelated one).
// peer_ok is false, and nothing is called, when the peer had no port.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "net/CvSocket.h"
#include "net/testing/OneConnectionServer.h"
#include "sdo/CvStream.h"
#include "thread/FileDesc.h"
#include "util/String.h"

struct PeerPlay {
  bool close_before_ack = false;
  int first = 0;             // the starter's first int
  int answer = 0;            // the final answer
  std::string behind;        // raw bytes written right behind the answer
  bool answer_only = false;  // the first int is all (the sshd request)
};

struct PeerSaw {
  int command = -1;
  std::string step_id;
  bool got_pid = false;
  int pid = -1;
  std::string task;
  int io_flag = -1;
  bool request_read = false;
  bool command_read = false;
};

// Reads a command record's items (not its end) into saw; false on failure.
using CommandReader = std::function<bool(CvStream& s, int first, PeerSaw& saw)>;

class FakeStarterPeer {
 public:
  explicit FakeStarterPeer(PeerPlay play, CommandReader reader = nullptr)
      : play_(std::move(play)), reader_(std::move(reader)) {}
  FakeStarterPeer(const FakeStarterPeer&) = delete;
  FakeStarterPeer& operator=(const FakeStarterPeer&) = delete;

  bool ok() const { return server_.ok(); }
  int port() const { return server_.port(); }
  // Valid once the client's call has returned: joins the serving thread.
  const PeerSaw& saw() {
    server_.join();
    return saw_;
  }

 private:
  void serve(CvSocket* conn) {
    int raw = dup(conn->fd());
    {
      CvStream daemon(conn);  // owns conn
      if (!answerPreamble(daemon, *conn)) return close_raw(raw);
      string sid;
      if (!daemon.route(saw_.command) || !daemon.route(sid) || !daemon.skiprecord()) return close_raw(raw);
      saw_.step_id = sid.c_str();
      saw_.request_read = true;
    }
    if (play_.close_before_ack) return close_raw(raw);
    CvStream starter(new FileDesc(raw));  // owns raw
    starter.encode();
    if (!starter.route(play_.first) || !starter.endofrecord(1)) return;
    if (play_.first < 0 || play_.answer_only) return drain(raw);
    starter.decode();
    if (reader_) {
      if (!reader_(starter, play_.first, saw_) || !starter.skiprecord()) return;
      saw_.command_read = true;
      return answer(raw);
    }
    if (play_.first == 1) {
      if (!starter.route(saw_.pid)) return;
      saw_.got_pid = true;
    }
    string task;
    if (!starter.route(task) || !starter.route(saw_.io_flag) || !starter.skiprecord()) return;
    saw_.task = task.c_str();
    saw_.command_read = true;
    answer(raw);
  }
  // The answer and the task's first bytes leave in one write.
  void answer(int raw) {
    uint32_t words[2] = {htonl(0x80000004u), htonl(static_cast<uint32_t>(play_.answer))};
    std::string out(reinterpret_cast<const char*>(words), sizeof words);
    out += play_.behind;
    ssize_t w = ::write(raw, out.data(), out.size());
    (void)w;
  }
  static void close_raw(int fd) {
    if (fd >= 0) ::close(fd);
  }
  // Reads what the caller still writes (an end mark) until it closes.
  static void drain(int fd) {
    char buf[64];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 30000) == 1 && ::read(fd, buf, sizeof buf) > 0) {
    }
  }

  PeerPlay play_;
  CommandReader reader_;
  PeerSaw saw_;
  OneConnectionServer server_{[this](CvSocket* conn) { serve(conn); }};
};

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

struct PeerRun {
  bool peer_ok = false;
  int rc = 0;
  std::string output;
  PeerSaw saw;
};

inline PeerRun run_against_peer(const PeerPlay& play, const std::function<int(int port)>& call,
                                CommandReader reader = nullptr) {
  PeerRun run;
  FakeStarterPeer peer(play, std::move(reader));
  run.peer_ok = peer.ok();
  if (!run.peer_ok) return run;
  run.rc = call(peer.port());
  if (run.rc > 0) {
    run.output = read_to_end(run.rc);
    ::close(run.rc);
  }
  run.saw = peer.saw();
  return run;
}
