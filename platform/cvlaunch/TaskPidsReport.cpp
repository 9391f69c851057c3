/*
 * Hands a node's task pids to the starter as one blocking exchange: preamble out, version in, pids
 * out, acknowledgement in. The stream is turned with encode() or decode() before each leg, and a
 * leg starts only when the one before it succeeded. A failure at any leg ends the call with a
 * reason that names the socket path.
 */
#include "TaskPidsReport.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"
#include "util/String.h"

namespace {
constexpr int kTimeoutMs = 30000;
}  // namespace

std::string taskPidsPath(const std::string& comm_dir, const std::string& step_id) {
  return comm_dir + "/." + step_id + "_child_sun";
}

bool reportTaskPids(const std::string& path, const std::vector<int>& pids, std::string& why) {
  auto* sock = new CvSocket(AF_UNIX, SOCK_STREAM);
  if (sock->connectUnix(path.c_str(), kTimeoutMs) < 0) {
    why = "cannot connect to " + path + ": " + strerror(errno);
    // No stream owns the socket yet, so this return deletes it itself; the later ones leave that
    // to s. The reason is built first, while errno is still that of the connect.
    delete sock;
    return false;
  }
  sock->setTimeouts(kTimeoutMs, kTimeoutMs);
  CvStream s(sock);  // owns the socket
  s.encode();
  int version = -1;
  if (!writePreamble(s, CV_PROTOCOL_VERSION, local_host_name().c_str())) {
    why = "cannot write to " + path;
    return false;
  }
  s.decode();
  if (!s.route(version) || !s.skiprecord()) {
    why = path + " did not answer the connection preamble";
    return false;
  }
  s.encode();
  s.routeFlag(make_route_flag(CV_XactCommand, CV_XactStarter, TaskInstancePidsUpdateCmd));
  int cmd = TaskInstancePidsUpdateCmd;
  int count = static_cast<int>(pids.size());
  bool sent = s.route(cmd) && s.route(count);
  // The count went ahead of the pids, so an empty list sends just 0. The first pid that fails to
  // go out stops the loop.
  for (size_t i = 0; sent && i < pids.size(); ++i) {
    int p = pids[i];
    sent = s.route(p) != 0;
  }
  if (!sent || !s.endofrecord(1)) {
    why = "cannot send the task pids to " + path;
    return false;
  }
  s.decode();
  int ack = 0;
  if (!s.route(ack) || !s.skiprecord()) {
    why = "the starter at " + path + " refused the task pids";
    return false;
  }
  if (ack != 1) {
    why = "the starter at " + path + " answered " + std::to_string(ack) + " to the task pids";
    return false;
  }
  return true;
}
