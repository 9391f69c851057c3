#include "api/query/TaskStartExchange.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <cstring>

#include "api/common/ApiProcess.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "net/CvRouteDaemon.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"
#include "util/String.h"

namespace {

constexpr int kConnectTimeoutMs = 10000;
// The starter serves one request at a time: an answer may wait behind
// another task's start.
constexpr int kAnswerTimeoutMs = 120000;
// The one-fragment record mark of a record holding one int.
constexpr uint32_t kIntRecordMark = 0x80000004u;

// Reads exactly n bytes from the socket itself, past the stream's buffer.
bool read_raw(CvSocket& sock, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = sock.read(buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

int broke_off(const char* host, int code, const char* what) {
  dprintfx(D_FULLDEBUG, "%s: the task request %d to %s broke off: %s.\n", dprintf_command(), code, host, what);
  return kTaskStartBrokeOff;
}

}  // namespace

int task_start_startd_port() {
  if (!CvConfig::this_cluster) {
    ApiProcess process;
    process.config();
    if (!process.config_complete) return -1;
  }
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_startd_stream_port() : -1;
}

int task_start_exchange(const char* host, int port, const TaskStartRequest& request) {
  const int code = request.code;
  auto* sock = new CvSocket(AF_INET, SOCK_STREAM);
  if (sock->connect(host, port, kConnectTimeoutMs) < 0) {
    int e = errno;
    delete sock;
    return broke_off(host, code, strerror(e));
  }
  sock->setTimeouts(kAnswerTimeoutMs, kAnswerTimeoutMs);
  CvStream s(sock);  // owns the socket
  s.encode();
  if (!writePreamble(s, CV_PROTOCOL_VERSION, local_host_name().c_str()))
    return broke_off(host, code, "preamble");
  s.decode();
  int version = -1;
  if (!s.route(version) || !s.skiprecord()) return broke_off(host, code, "no answer to the preamble");

  s.encode();
  s.routeFlag(make_route_flag(CV_XactCommand, CV_XactStartd, code));
  int cmd = code;
  string sid(request.step_id);
  if (!s.route(cmd) || !s.route(sid) || !s.endofrecord(1)) return broke_off(host, code, "request");

  s.decode();
  int first = 0;
  if (!s.route(first) || !s.skiprecord()) return broke_off(host, code, "no first answer");
  if (first < 0) return first;
  if (!request.knows_first(first)) return broke_off(host, code, "unexpected first answer");

  s.encode();
  if (!request.command(s, first) || !s.endofrecord(1)) return broke_off(host, code, "command");

  unsigned char raw[8];
  if (!read_raw(*sock, raw, sizeof raw)) return broke_off(host, code, "no final answer");
  uint32_t mark, value;
  memcpy(&mark, raw, 4);
  memcpy(&value, raw + 4, 4);
  if (ntohl(mark) != kIntRecordMark) return broke_off(host, code, "malformed final answer");
  int answer = static_cast<int>(ntohl(value));
  if (answer > 0) return broke_off(host, code, "unexpected final answer");
  if (answer < 0) return answer;

  // The task's output is read without a time-out, for as long as it runs.
  sock->setTimeouts(0, 0);
  int fd = fcntl(sock->fd(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return broke_off(host, code, strerror(errno));
  return fd;
}
