// One forward (228) of the region manager to the resource manager, with 100,
// 1,000 and 5,000 changed machines (regmgr/tests/RegionForwardRig.h: the
// region manager's own records, each available after a whole first report
// and changed by a later report before every forward). Timed: the body's
// encoding as the forward builds it (the groups of the region, the changed
// fields of each reporting machine, "END") and its sending into a memory
// stream; the reports between two forwards are not timed.
//
// Figures: the time of one forward; bytes (the body), wire_bytes (the
// record as sent), bytes_per_machine. The forward grows linearly when the
// time per machine (items_per_second) and bytes_per_machine stay level from
// 100 to 5,000. ForwardApplyBench times the resource manager's side.
#include <benchmark/benchmark.h>

#include <string>

#include "config/tests/RegionForwardUpdate.h"
#include "regmgr/tests/RegionForwardRig.h"

namespace {

void BM_RegionForward(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RegionForwardRig rig(n);
  if (!rig.ready()) {
    state.SkipWithError("the region could not be set up");
    return;
  }
  std::string body;
  size_t wire = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bool reported = rig.report(++round);
    state.ResumeTiming();
    if (!reported || !rig.forward(body, wire)) {
      state.SkipWithError("a report or a forward failed");
      break;
    }
    benchmark::DoNotOptimize(wire);
  }
  // Each changed machine took part.
  for (int i = 0; i < n; i += n / 10 + 1)
    if (body.find(region_forward::machineName(i)) == std::string::npos) {
      state.SkipWithError("a changed machine is missing from the forward");
      break;
    }
  state.counters["machines"] = n;
  state.counters["bytes"] = static_cast<double>(body.size());
  state.counters["wire_bytes"] = static_cast<double>(wire);
  state.counters["bytes_per_machine"] = static_cast<double>(body.size()) / n;
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_RegionForward)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
