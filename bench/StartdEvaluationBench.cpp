// The execution daemon's periodic work, in this process: one evaluation
// pass of the context timer (the machine's load from the kernel's files,
// then the starter table's evaluation of every step) and one build of the
// whole machine record (StartdInfoTransaction 20, as after a
// reconfiguration), for 1, 100 and 1,000 running steps in the starter
// table. Reports the time of each and the record's size ("bytes"). A pass
// should grow linearly with the steps ("per_step_us" flat for large
// tables); the record does not depend on the steps, so its time and bytes
// should stay flat. Nothing is asserted.
#include <benchmark/benchmark.h>

#include "startd/tests/EvaluationRig.h"
#include "thread/Thread.h"

namespace {
using startd_unit::EvaluationRig;

void BM_EvaluationPass(benchmark::State& state) {
  Thread::initialize();
  const int n = static_cast<int>(state.range(0));
  EvaluationRig rig(n);
  if (rig.steps() != n) {
    state.SkipWithError("the starter table did not take every step");
    return;
  }
  for (auto _ : state) rig.pass();
  state.counters["steps"] = n;
  state.counters["per_step_us"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MachineRecordBuild(benchmark::State& state) {
  Thread::initialize();
  const int n = static_cast<int>(state.range(0));
  EvaluationRig rig(n);
  if (rig.steps() != n) {
    state.SkipWithError("the starter table did not take every step");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) bytes = rig.record();
  if (bytes == 0) {
    state.SkipWithError("the machine record could not be built");
    return;
  }
  state.counters["steps"] = n;
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_EvaluationPass)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MachineRecordBuild)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
