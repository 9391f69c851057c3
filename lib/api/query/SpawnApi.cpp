#include "api/query/SpawnApi.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "api/common/ApiProcess.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"
#include "util/String.h"

namespace {

constexpr int kConnectTimeoutMs = 10000;
// The starter serves one order at a time: an answer may wait behind
// another task's start.
constexpr int kAnswerTimeoutMs = 120000;
constexpr int kCommError = -2;
// The one-fragment record mark of a record holding one int.
constexpr uint32_t kIntRecordMark = 0x80000004u;

int startd_port() {
  if (!CvConfig::this_cluster) {
    ApiProcess process;
    process.config();
    if (!process.config_complete) return -1;
  }
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_startd_stream_port() : -1;
}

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

int broke_off(const char* host, const char* what) {
  dprintfx(D_FULLDEBUG, "%s: the task request to %s broke off: %s.\n", dprintf_command(), host, what);
  return kCommError;
}

}  // namespace

int cv_spawn_mpich_task(const char* host, const char* step_id, const char* command, int io_flag) {
  if (!host || !step_id || !command) return -1;
  int port = startd_port();
  if (port <= 0) return broke_off(host, "no execution daemon port is configured");
  return cv_spawn_mpich_task_at(host, port, step_id, command, io_flag);
}

int cv_spawn_mpich_task_at(const char* host, int port, const char* step_id, const char* command,
                           int io_flag) {
  if (!host || !step_id || !command) return -1;
  auto* sock = new CvSocket(AF_INET, SOCK_STREAM);
  if (sock->connect(host, port, kConnectTimeoutMs) < 0) {
    int e = errno;
    delete sock;
    return broke_off(host, strerror(e));
  }
  sock->setTimeouts(kAnswerTimeoutMs, kAnswerTimeoutMs);
  CvStream s(sock);  // owns the socket
  s.encode();
  if (!writePreamble(s, CV_PROTOCOL_VERSION, local_host_name().c_str())) return broke_off(host, "preamble");
  s.decode();
  int version = -1;
  if (!s.route(version) || !s.skiprecord()) return broke_off(host, "no answer to the preamble");

  s.encode();
  s.routeFlag(make_route_flag(CV_XactCommand, CV_XactStartd, SpawnMpichParallelTaskCmd));
  int cmd = SpawnMpichParallelTaskCmd;
  string sid(step_id);
  if (!s.route(cmd) || !s.route(sid) || !s.endofrecord(1)) return broke_off(host, "request");

  s.decode();
  int first = 0;
  if (!s.route(first) || !s.skiprecord()) return broke_off(host, "no first answer");
  if (first < 0) return first;
  if (first != 0 && first != 1) return broke_off(host, "unexpected first answer");

  s.encode();
  int manager = static_cast<int>(getppid());
  string text(command);
  int io = io_flag;
  if ((first == 1 && !s.route(manager)) || !s.route(text) || !s.route(io) || !s.endofrecord(1))
    return broke_off(host, "command");

  unsigned char raw[8];
  if (!read_raw(*sock, raw, sizeof raw)) return broke_off(host, "no final answer");
  uint32_t mark, value;
  memcpy(&mark, raw, 4);
  memcpy(&value, raw + 4, 4);
  if (ntohl(mark) != kIntRecordMark) return broke_off(host, "malformed final answer");
  int answer = static_cast<int>(ntohl(value));
  if (answer != 0) return answer < 0 ? answer : broke_off(host, "unexpected final answer");

  // The task's output is read without a time-out, for as long as it runs.
  sock->setTimeouts(0, 0);
  int fd = fcntl(sock->fd(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return broke_off(host, strerror(errno));
  return fd;
}

void cv_spawn_mpich_error(const char* text) {
  if (text) dprintfx(D_FULLDEBUG, "%s", text);
}
