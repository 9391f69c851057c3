// Placements per second of the central manager's placement book: 10,000 idle
// one-node steps and 100 one-slot machines; each round places what fits,
// ends the placed steps and places again until every step has run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "StepPlacer.h"

namespace {
void BM_PlaceTenThousandStepsOnHundredMachines(benchmark::State& state) {
  const int kSteps = 10000;
  const int kMachines = 100;
  std::vector<std::string> ids;
  for (int i = 0; i < kSteps; ++i) ids.push_back("schedd.1." + std::to_string(i));
  int64_t placements = 0;
  for (auto _ : state) {
    StepPlacer p;
    for (int m = 0; m < kMachines; ++m) p.setMachine("node" + std::to_string(m), 1);
    for (const std::string& id : ids) p.addStep(id, "schedd", 1);
    time_t now = 1;
    while (p.idleCount() > 0) {
      std::vector<StepPlacer::Start> starts = p.place(now);
      for (const StepPlacer::Start& s : starts) {
        p.startAnswered(s.step_id, s.dispatch_time, 1, 0);
        p.ended(s.step_id, s.schedd, s.dispatch_time);
      }
      placements += static_cast<int64_t>(starts.size());
    }
  }
  state.counters["placements_per_second"] =
      benchmark::Counter(static_cast<double>(placements), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlaceTenThousandStepsOnHundredMachines)->Unit(benchmark::kMillisecond);

// One pass over a full cluster: 10,000 idle steps, 100 busy machines; what a
// pass costs when nothing fits.
void BM_PassOverFullCluster(benchmark::State& state) {
  StepPlacer p;
  for (int m = 0; m < 100; ++m) p.setMachine("node" + std::to_string(m), 1);
  for (int i = 0; i < 10100; ++i) p.addStep("s" + std::to_string(i), "schedd", 1);
  p.place(1);
  for (auto _ : state) benchmark::DoNotOptimize(p.place(1));
}
BENCHMARK(BM_PassOverFullCluster)->Unit(benchmark::kMicrosecond);
}  // namespace
