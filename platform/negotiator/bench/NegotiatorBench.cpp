// Placements per second of the central manager's placement book: 10,000 idle
// one-node steps and 100 one-slot machines; each round places what fits,
// ends the placed steps and places again until every step has run. Also
// the cost of a pass over a full cluster, and of a step arriving behind
// many held ones, and of a daemon's hold order naming one job among many.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "NegotiatorDaemon.h"
#include "StepPlacer.h"
#include "api/common/CvHoldParms.h"
#include "job/Job.h"
#include "job/Step.h"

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

// A step arriving behind many held ones: the held steps wait for their
// release while the new step is placed on the one free slot and ends. What
// an arrival's pass costs as the held queue grows.
void BM_ArrivalBehindHeldSteps(benchmark::State& state) {
  const int held = static_cast<int>(state.range(0));
  StepPlacer p;
  p.setMachine("node", 1);
  for (int i = 0; i < held; ++i) {
    std::string id = "held." + std::to_string(i);
    p.addStep(id, "schedd", 1);
    p.setHeld(id, "schedd", true);
  }
  int64_t n = 0;
  time_t now = 1;
  for (auto _ : state) {
    std::string id = "new." + std::to_string(n++);
    p.addStep(id, "schedd", 1);
    std::vector<StepPlacer::Start> starts = p.place(now);
    if (starts.size() != 1) {
      state.SkipWithError("the new step was not placed");
      break;
    }
    p.startAnswered(id, starts[0].dispatch_time, 1, 0);
    p.ended(id, "schedd", starts[0].dispatch_time);
  }
  state.counters["arrivals_per_second"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ArrivalBehindHeldSteps)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
// A scheduling daemon holds and releases one job by its id while the
// central manager knows many one-step jobs of it.
void BM_HoldOneJobAmongMany(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  NegotiatorDaemon d;
  for (int i = 0; i < jobs; ++i) {
    Job* j = Job::createNew();
    j->get_ref("bench");
    j->id(string(("sd.1." + std::to_string(i)).c_str()));
    Step* s = Step::createNew();
    s->id(string(("sd.1." + std::to_string(i) + ".0").c_str()));
    j->addStep(s);
    d.jobArrived(j, "sd");
    j->rel_ref("bench");
  }
  CvHoldParms hold(CMD_FROM_SCHEDD);
  hold.Joblist.insert(string(("sd.1." + std::to_string(jobs / 2)).c_str()));
  for (auto _ : state) {
    hold.Type = CV_HOLD_SYSTEM;
    int held = d.holdSteps(hold, "sd");
    hold.Type = CV_HOLD_RELEASE;
    if (held != 1 || d.holdSteps(hold, "sd") != 1) {
      state.SkipWithError("the job's step was not held and released");
      break;
    }
  }
}
BENCHMARK(BM_HoldOneJobAmongMany)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
}  // namespace
