// MachineClient is a connection to the scheduling daemon from a given local
// address, as a starter or an execution daemon on that machine opens it:
// the preamble (with the process's MUNGE credential) claims `claimed` as
// its host. Not thread-safe; one test thread uses it.
#pragma once

#include <string>

#include "net/CvSocket.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "util/String.h"

namespace schedd_test {

class MachineClient {
 public:
  MachineClient(int port, const std::string& from, const std::string& claimed)
      : sock_(new CvSocket(AF_INET, SOCK_STREAM)) {
    if (sock_->bind(from.c_str(), 0) != 0 || sock_->connect("127.0.0.1", port, 5000) != 0) return;
    sock_->setTimeouts(15000, 15000);
    s_ = new CvStream(sock_);
    s_->encode();
    if (!writePreamble(*s_, CV_PROTOCOL_VERSION, claimed.c_str())) return;
    s_->decode();
    int v = 0;
    ok_ = s_->route(v) && s_->skiprecord();
  }
  ~MachineClient() {
    if (s_)
      delete s_;
    else
      delete sock_;
  }
  bool ok() const { return ok_; }
  CvStream& stream() { return *s_; }
  // The command number and the step id, then (for the job request) the
  // starter's pid, and the end of the record.
  bool request(int command, const std::string& sid, bool with_pid = false) {
    s_->encode();
    string id(sid.c_str());
    int pid = 4711;
    return s_->route(command) && s_->route(id) && (!with_pid || s_->route(pid)) && s_->endofrecord(1);
  }
  bool readInt(int& v) {
    s_->decode();
    return s_->route(v) && s_->skiprecord();
  }

 private:
  CvSocket* sock_;
  CvStream* s_ = nullptr;
  bool ok_ = false;
};

}  // namespace schedd_test
