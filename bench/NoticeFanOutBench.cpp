// Fan-out time of one central-manager notice to every machine of a cluster
// of 100 and of 1,000 machines: the direct fan-out's set, one notice per
// machine queued on the master's queues (a queue per machine, as the master
// makes them; master/testing/NoticeFanOutDriver.h), and one sink playing
// every machine's master: it listens on all addresses of one port, and each
// machine is a loopback address of its own, so every notice takes its own
// connection. The time runs from the first notice queued to the last one
// received. Compare the two sizes in one run: ten times the machines should
// take about ten times as long; queuing_ms is the announcing thread's
// share (it only builds and queues the notices).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fwork/tests/MungeFixture.h"
#include "master/testing/NoticeFanOutDriver.h"
#include "net/PeerIdentity.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/common/OrderSink.h"
#include "thread/Thread.h"

namespace {

int g_port = 0;

// The sink lives as long as the process; the notices carry MUNGE
// credentials, as a master's do.
OrderSink* sink() {
  static OrderSink* s = [] {
    signal(SIGPIPE, SIG_IGN);
    Thread::initialize();
    static MungeDaemon munge;
    std::string why;
    if (!munge.start(&why))
      fprintf(stderr, "no MUNGE daemon (%s): the notices go without credentials\n", why.c_str());
    PeerIdentity::setMungeSocket(nullptr);
    auto* o = new OrderSink({CMnotifyCmd});
    g_port = free_port();
    if (o->start(g_port) <= 0) abort();
    return o;
  }();
  return s;
}

void BM_NoticeFanOut(benchmark::State& state) {
  const int machines = static_cast<int>(state.range(0));
  OrderSink* s = sink();
  double queuing = 0;
  for (auto _ : state) {
    const size_t before = s->records.items().size();
    NoticeFanOutDriver driver(machines, g_port);
    auto start = std::chrono::steady_clock::now();
    const int queued = driver.fanOut();
    queuing += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    bool all = s->records.waitFor(
        [&](const std::vector<SinkRecord>& got) {
          return got.size() >= before + static_cast<size_t>(queued);
        },
        600000);
    auto end = std::chrono::steady_clock::now();
    if (!all || queued != machines) state.SkipWithError("not every notice arrived");
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["machines"] = machines;
  // The announcing thread's share: building and queuing the notices.
  state.counters["queuing_ms"] = queuing / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NoticeFanOut)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
