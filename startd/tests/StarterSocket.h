// A stand-in for a starter's command socket in the execution daemon's unit
// tests: listens on a unix path, takes one connection of the daemon, reads
// its preamble, answers with this build's protocol version and hands the
// stream over, positioned at the order that follows. Test code only; one
// object per test, used from the test's thread.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "net/CvSocket.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"

namespace startd_unit {

class StarterSocket {
 public:
  explicit StarterSocket(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~StarterSocket() {
    if (fd_ >= 0) close(fd_);
  }
  StarterSocket(const StarterSocket&) = delete;
  StarterSocket& operator=(const StarterSocket&) = delete;
  bool ok() const { return fd_ >= 0; }
  // The daemon's next connection, decoding its order; null when none came
  // within ms or its preamble was cut short.
  std::unique_ptr<CvStream> acceptOrder(int ms = 10000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return nullptr;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return nullptr;
    auto s = std::make_unique<CvStream>(new CvSocket(c));
    s->decode();
    if (!s->skiprecord()) return nullptr;
    s->encode();
    int version = CV_PROTOCOL_VERSION;
    if (!s->route(version) || !s->endofrecord(1)) return nullptr;
    s->decode();
    return s;
  }

 private:
  int fd_ = -1;
};

}  // namespace startd_unit
