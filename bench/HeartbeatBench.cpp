// The housekeeping tick of a running scheduling daemon while the heartbeats
// of its interactive jobs beat against listeners that are gone: a beat
// against a dead listener lasts about 3 seconds (three tries, 1 and 2
// seconds apart), and the housekeeping timer must not wait for it. With 0,
// 10 and 100 such jobs, the daemon (SCHEDD_INTERVAL = 1) is watched through
// the machine records its ticks send to the central manager over the seconds
// in which the first beat of every job falls (about a minute after the jobs
// arrived). Reports the longest and the mean time between two ticks there
// (the tick's delay is that less the 1-second interval); the iteration time
// is the longest gap. Each case runs its own daemon and takes a little over
// a minute. The daemon runs on loopback with a private MUNGE daemon, its
// managers played in this process.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ScheddBenchDaemon.h"
#include "net/testing/HeldPort.h"
#include "fwork/tests/MungeFixture.h"
#include "tests/system/common/ManagerPeer.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/common/ScheddProgram.h"
#include "thread/Thread.h"
#include "util/testing/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;

// A port that is bound and not listening refuses connections: a dead
// listener.
using DeadPort = HeldPort;

// One daemon with a one-second housekeeping interval.
struct Cluster : ScheddBenchDaemon {
  Cluster() : ScheddBenchDaemon("HeartbeatBench", 1) {}
};

void BM_HousekeepingTickWithDeadListeners(benchmark::State& state) {
  for (auto _ : state) {
    Cluster c;
    if (!c.ready) {
      state.SkipWithError("the scheduling daemon did not start");
      return;
    }
    DeadPort dead;
    ScheddClient client(c.port);
    for (int i = 0; i < state.range(0); ++i) {
      std::string host;
      int number = -1;
      if (!client.jobId(host, number)) {
        state.SkipWithError("no job number");
        return;
      }
      Job* j = interactive_job(host, number, "nobody", account_uid("nobody"), "127.0.0.1", dead.port);
      int ack = client.submitInteractive(j);
      j->rel_ref("submit_job");
      if (ack != 1) {
        state.SkipWithError("job refused");
        return;
      }
    }
    // The first beats fall about 60 seconds after the arrivals; the window
    // holds them and their 3 seconds.
    auto from = Clock::now() + std::chrono::seconds(57);
    auto until = from + std::chrono::seconds(10);
    std::vector<Clock::time_point> ticks;
    int seen = c.cm.count(ScheddInfoTransaction);
    while (Clock::now() < until) {
      int now = c.cm.count(ScheddInfoTransaction);
      if (now != seen && Clock::now() >= from) ticks.push_back(Clock::now());
      seen = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    double longest = 0, total = 0;
    for (size_t i = 1; i < ticks.size(); ++i) {
      double gap = std::chrono::duration<double>(ticks[i] - ticks[i - 1]).count();
      longest = std::max(longest, gap);
      total += gap;
    }
    state.SetIterationTime(longest);
    state.counters["ticks"] = static_cast<double>(ticks.size());
    state.counters["longest_gap_s"] = longest;
    state.counters["mean_gap_s"] = ticks.size() > 1 ? total / static_cast<double>(ticks.size() - 1) : 0;
    state.counters["dead_listeners"] = static_cast<double>(state.range(0));
  }
}
BENCHMARK(BM_HousekeepingTickWithDeadListeners)
    ->Arg(0)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
