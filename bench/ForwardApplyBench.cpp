// The resource manager's application of one region manager's forward (228)
// with 100, 1,000 and 5,000 changed machines, all of which it knows
// (resmgr/tests/ForwardApplyRig.h: the body a region manager sends after a
// round of reports, built once with the framework's forward encoder; its
// bytes figure agrees with RegionForwardBench's). Timed: the application
// (ForwardStartdInfoInboundTransaction::apply), which looks every machine up
// and decodes its fields into the record under its lock.
//
// Figures: the time of one application; bytes (the body) and
// bytes_per_machine. The application grows linearly when the time per
// machine (items_per_second) stays level from 100 to 5,000.
#include <benchmark/benchmark.h>

#include "resmgr/tests/ForwardApplyRig.h"

namespace {

void BM_ForwardApply(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ForwardApplyRig rig(n);
  if (!rig.ready()) {
    state.SkipWithError("the forward could not be built");
    return;
  }
  ForwardStartdInfoInboundTransaction::Applied applied;
  for (auto _ : state) {
    applied = rig.apply();
    benchmark::DoNotOptimize(applied.updated);
  }
  if (!applied.complete || applied.updated != n || applied.dropped != 0)
    state.SkipWithError("the forward was not applied whole");
  state.counters["machines"] = n;
  state.counters["bytes"] = static_cast<double>(rig.body().size());
  state.counters["bytes_per_machine"] = static_cast<double>(rig.body().size()) / n;
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_ForwardApply)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
