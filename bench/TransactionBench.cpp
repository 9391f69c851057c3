// Round trips of a small transaction between two processes on loopback: with
// a fresh connection (connect, preamble, transaction, close) each time, and
// with one connection reused for every transaction. Reports round trips per
// second (items_per_second); compare the two in one run.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "net/CvSocket.h"
#include "net/PeerIdentity.h"

namespace {
// Acknowledges the int it reads with n + 1, so echo can tell a real answer from its initial 0. The
// && chain stops at the first failed step, so no ack goes out for a record that could not be read.
class EchoIn : public InboundTransAction {
 public:
  void do_command() override {
    stream->decode();
    int n = 0;
    status = stream->route(n) && stream->skiprecord() && send_ack(n + 1);
  }
};

class EchoDaemon : public CvNetProcess {
 public:
  void initialize(int argc, char** argv) override {
    CvNetProcess::initialize(argc, argv);
    commandTable->initCmd(PingCmd, "Ping", CommandDriver<EchoIn>::run);
  }
};

int g_port = 0;
// Stays -1 until start_server forks; a positive value makes later calls return at once, so both
// benchmarks share one server process.
pid_t g_child = -1;

// The child asks for port 0, which lets the kernel pick a free port, and writes the number to the
// pipe. The parent blocks in read until then, so no client connects before the listener is open.
void start_server() {
  if (g_child > 0) return;
  int fds[2];
  if (pipe(fds) != 0) abort();
  g_child = fork();
  if (g_child == 0) {
    close(fds[0]);
    Thread::initialize();
    EchoDaemon d;
    d.initialize(0, nullptr);
    int port = d.openStreamListener(0, "127.0.0.1");
    if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
    // The child has to stay here: returning would run the benchmarks in it as well.
    for (;;) pause();
  }
  close(fds[1]);
  if (read(fds[0], &g_port, sizeof g_port) != sizeof g_port) abort();
  close(fds[0]);
  atexit([] {
    kill(g_child, SIGKILL);
    waitpid(g_child, nullptr, 0);
  });
}

CvStream* open_client() {
  auto* sock = new CvSocket(AF_INET, SOCK_STREAM);
  if (sock->connect("127.0.0.1", g_port, 5000) != 0) {
    delete sock;
    return nullptr;
  }
  auto* s = new CvStream(sock);
  s->encode();
  int v = 0;
  if (!writePreamble(*s, CV_PROTOCOL_VERSION, "bench")) return s;
  s->decode();
  // The answer to the preamble is taken off the stream here; otherwise echo would read it as its
  // first ack.
  s->route(v);
  s->skiprecord();
  return s;
}

bool echo(CvStream* s, int n) {
  s->encode();
  int cmd = PingCmd;
  int ack = 0;
  if (!s->route(cmd) || !s->route(n) || !s->endofrecord(1)) return false;
  s->decode();
  return s->route(ack) && s->skiprecord() && ack == n + 1;
}

void close_client(CvStream* s) {
  s->encode();
  int eot = EOCMD;
  s->route(eot);
  s->endofrecord(1);
  delete s;
}

void BM_FreshConnection(benchmark::State& state) {
  start_server();
  int n = 0;
  for (auto _ : state) {
    CvStream* s = open_client();
    if (!s || !echo(s, n++)) state.SkipWithError("round trip failed");
    if (s) close_client(s);
  }
  state.SetItemsProcessed(state.iterations());
}

// The connection is opened before the loop, so an iteration costs one echo, while
// BM_FreshConnection also pays for connecting and closing.
void BM_ReusedConnection(benchmark::State& state) {
  start_server();
  CvStream* s = open_client();
  int n = 0;
  for (auto _ : state)
    if (!s || !echo(s, n++)) state.SkipWithError("round trip failed");
  if (s) close_client(s);
  state.SetItemsProcessed(state.iterations());
}
}  // namespace

BENCHMARK(BM_FreshConnection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReusedConnection)->Unit(benchmark::kMicrosecond);
