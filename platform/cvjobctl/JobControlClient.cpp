#include "JobControlClient.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>

#include "api/common/CmdParms.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/String.h"

namespace {
// More answers than any job has steps are taken for garbage.
constexpr size_t kMaxAnswers = 4096;
}  // namespace

JobControlClient::~JobControlClient() {
  delete stream_;
}

bool JobControlClient::fail(const std::string& why) {
  error_ = why;
  delete stream_;
  stream_ = nullptr;
  return false;
}

bool JobControlClient::connect(const std::string& daemon, const std::string& host, int port, int timeout_ms) {
  delete stream_;
  stream_ = nullptr;
  peer_ = daemon + " on " + host + " port " + std::to_string(port);
  auto* sock = new CvSocket(AF_INET, SOCK_STREAM);
  if (sock->connect(host.c_str(), port, timeout_ms) < 0) {
    std::string why = strerror(errno);
    delete sock;
    return fail("cannot connect to " + peer_ + ": " + why);
  }
  sock->setTimeouts(timeout_ms, timeout_ms);
  stream_ = new CvStream(sock);
  stream_->encode();
  if (!writePreamble(*stream_, CV_PROTOCOL_VERSION, local_host_name().c_str()))
    return fail("cannot write to " + peer_);
  stream_->decode();
  int version = -1;
  if (!stream_->route(version) || !stream_->skiprecord())
    return fail(peer_ + " did not answer the connection preamble");
  return true;
}

bool JobControlClient::begin(int command) {
  if (!stream_) return fail("not connected");
  stream_->encode();
  int receiver = (command == PrioCmd || command == HoldCmd || command == JobModifyCmd || command == RemoveCmd)
                     ? CV_XactCM
                     : CV_XactSchedd;
  stream_->routeFlag(make_route_flag(CV_XactCommand, receiver, command));
  int cmd = command;
  return stream_->route(cmd) != 0;
}

bool JobControlClient::finish(const std::string& what, std::vector<int>& answers, size_t most) {
  answers.clear();
  int end = EOCMD;
  if (!stream_->endofrecord(1)) return fail("cannot send the " + what + " to " + peer_);
  // The daemon reads the end mark once the order is done, and closes.
  stream_->encode();
  if (!stream_->route(end) || !stream_->endofrecord(1))
    return fail("cannot send the " + what + " to " + peer_);
  stream_->decode();
  while (most == 0 || answers.size() < most) {
    int v = 0;
    if (!stream_->route(v) || !stream_->skiprecord()) break;
    answers.push_back(v);
    if (answers.size() >= kMaxAnswers) break;
  }
  delete stream_;
  stream_ = nullptr;
  if (answers.empty())
    return fail(peer_ + " did not answer the " + what +
                " (it may not take this order from you, or not serve it)");
  return true;
}

bool JobControlClient::signalOrder(const std::string& id, const std::string& user, int type,
                                   const std::string& verify, int signal, int signal_given,
                                   std::vector<int>& answers) {
  string sid(id.c_str()), u(user.c_str()), v(verify.c_str());
  if (!begin(JobControlSigCmd) || !stream_->route(sid) || !stream_->route(u) || !stream_->route(type) ||
      !stream_->route(v) || !stream_->route(signal) || !stream_->route(signal_given))
    return fail("cannot send the order for " + id + " to " + peer_);
  return finish("order for " + id, answers, 0);
}

bool JobControlClient::userOrder(int command, const std::string& id, const std::string& user, int& answer) {
  string sid(id.c_str()), u(user.c_str());
  if (!begin(command) || !stream_->route(sid) || !stream_->route(u))
    return fail("cannot send the order for " + id + " to " + peer_);
  std::vector<int> got;
  if (!finish("order for " + id, got, 1)) return false;
  answer = got[0];
  return true;
}

bool JobControlClient::preemptOrder(const std::string& id, const std::string& preempting,
                                    int adapter_preemptable, int& answer) {
  string sid(id.c_str()), p(preempting.c_str());
  if (!begin(JobControlPreemptCmd) || !stream_->route(sid) || !stream_->route(p) ||
      !stream_->route(adapter_preemptable))
    return fail("cannot send the order for " + id + " to " + peer_);
  std::vector<int> got;
  if (!finish("order for " + id, got, 1)) return false;
  answer = got[0];
  return true;
}

bool JobControlClient::managerOrder(int command, CmdParms& parms, int& answer) {
  Element* e = &parms;
  if (!begin(command) || !stream_->route(e)) return fail("cannot send the order to " + peer_);
  std::vector<int> got;
  if (!finish("order", got, 1)) return false;
  answer = got[0];
  return true;
}
