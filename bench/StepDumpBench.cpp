// The step dump of reconfiguration: the time from SIGHUP until a running
// scheduling daemon (D_DUMP on) has written every step it holds to
// /tmp/SCHEDD.CvStep, and the dump's size, at 1,000, 10,000 and 100,000
// idle steps (jobs of 100 steps each). The time covers the whole
// reconfiguration, of which the dump is the part that grows with the steps:
// time_per_step (seconds) and bytes_per_step should stay flat as the steps
// grow.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ScheddBenchDaemon.h"
#include "tests/system/common/ScheddClient.h"
#include "util/testing/FileText.h"

namespace {

constexpr int kStepsPerJob = 100;
constexpr const char* kDump = "/tmp/SCHEDD.CvStep";
constexpr const char* kWritten = "steps written to /tmp/SCHEDD.CvStep.";

struct Cluster : ScheddBenchDaemon {
  Cluster() : ScheddBenchDaemon("StepDumpBench", 600, 120000, "SCHEDD_DEBUG = D_DUMP\n") {
    write_file(dir.file("prog"), "#!/bin/sh\nexit 0\n");
  }
  ~Cluster() { unlink(kDump); }
  // Submits jobs until the daemon holds steps steps; false when it refused.
  bool grow_to(int steps) {
    ScheddClient c(port);
    if (!c.ok()) return false;
    std::string prog = dir.file("prog"), jcf = dir.file("job.cmd");
    while (held < steps) {
      std::string host;
      int number = -1;
      if (!c.jobId(host, number) || number < 0) return false;
      Job* j = submit_job(host, number, "nobody", account_uid("nobody"), {prog});
      add_steps(j, host, number, kStepsPerJob);
      int ack = c.submit(j, {prog}, jcf);
      j->rel_ref("submit_job");
      if (ack != 1) return false;
      held += kStepsPerJob;
    }
    return true;
  }
  // How many dumps the log reports so far.
  int dumps() {
    std::string log = read_file(dir.file("schedd.log"));
    int n = 0;
    for (size_t at = log.find(kWritten); at != std::string::npos; at = log.find(kWritten, at + 1)) ++n;
    return n;
  }
  int held = 0;
};

Cluster& cluster() {
  static Cluster c;
  return c;
}

void BM_SighupStepDump(benchmark::State& state) {
  Cluster& c = cluster();
  int steps = static_cast<int>(state.range(0));
  if (!c.ready || !c.grow_to(steps)) {
    state.SkipWithError("the scheduling daemon did not start or refused a job");
    return;
  }
  off_t bytes = 0;
  for (auto _ : state) {
    int before = c.dumps();
    auto begin = std::chrono::steady_clock::now();
    kill(c.pid, SIGHUP);
    bool done = false;
    for (int i = 0; i < 600000 && !(done = c.dumps() > before); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!done) {
      state.SkipWithError("the dump was not reported");
      break;
    }
    state.SetIterationTime(took);
    struct stat st;
    bytes = stat(kDump, &st) == 0 ? st.st_size : -1;
  }
  state.counters["steps"] = steps;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["bytes_per_step"] = static_cast<double>(bytes) / steps;
  state.counters["time_per_step"] =
      benchmark::Counter(static_cast<double>(steps) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SighupStepDump)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
