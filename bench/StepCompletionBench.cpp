// Completions per second of the scheduling daemon: KmDaemon::completeStep,
// the final completion of a running step, under the step's lock, in this
// process (no network), with fair share off and on and with 0 and 1,000
// cached failure roll-ups. items_per_second is completions per second.
//
// Each completion is of a fresh, filed, running step (job host.N, step
// host.N.0) on four machines whose statuses are all completed, of a job
// with a credential (the fair-share charge goes to its user and group) and
// protocol version CV_PROTOCOL_VERSION, so the usage totals come from the
// step's roll-ups. Steps are built and filed in batches outside the timed
// region, and the batch is taken out of the daemon's trees after it.
// The 1,000 cached roll-ups are 250 entries per machine of the step, added
// through ScheddStep::addFailureRollupEntry with a completed cached status
// and one second of user time each: their machines are the step's, ended,
// with the roll-up still pending, so every entry counts in the step's
// usage totals (the benchmark checks the totals of every completed step).
//
// What does not run here, and why:
// - Outbound transactions are dropped as they are queued (the central
//   manager's job updates and fair-share data, the latter answered first
//   as accepted with a 300 s interval; the resource manager, the execution
//   daemons, submitting programs, the daemon itself), and the
//   hierarchical fan-out to the execution daemons (the files-removal order)
//   is dropped before its sending thread would start:
//   schedd/tests/DroppingDaemon.h. The steps: schedd/tests/CompletionBatch.h.
// - No mail: the steps ask for none (notification never).
// - The job never terminates (the terminated-job thread, which clears the
//   job's spool directory, would start with a job's last step): each job
//   has a second step that stays idle.
// - The spool writer runs, but there is no spool job queue, so it writes
//   nothing; it is drained before each batch leaves the trees.
// - No history file, no checkpoint list, no RAS module (none configured).
// The daemon's messages go to a log in a temporary directory, with the
// default categories, as a daemon's would: the scrub writes one line per
// cached entry, which is part of the cost it measures.
#include <benchmark/benchmark.h>

#include <string>

#include "FairShare/FairShare.h"
#include "schedd/tests/CompletionBatch.h"
#include "util/Printer.h"
#include "util/Ref.h"
#include "util/testing/TempDir.h"

namespace {

constexpr int kFairShareInterval = 300;

// The timed loop: one completion per iteration, a new batch filed outside
// the timed region when one is used up; why says what went wrong.
void run_completions(benchmark::State& state, schedd_test::CompletionBatch& run, std::string& why) {
  for (auto _ : state) {
    ScheddStep* ss = run.next();
    if (!ss) {
      state.PauseTiming();
      bool filed = run.refill(why);
      state.ResumeTiming();
      if (!filed) break;
      ss = run.next();
    }
    run.complete(ss);
  }
  if (why.empty()) run.verify(why);
}

void BM_CompleteStep(benchmark::State& state) {
  bool fair_share = state.range(0) != 0;
  int rollups = static_cast<int>(state.range(1));
  FairShare::setOn(fair_share);
  FairShare::set_fair_share_interval(fair_share ? kFairShareInterval : 0);
  // The daemon's messages go to a log of its own, rotated at 16 MB.
  TempDir dir("StepCompletionBench");
  Ref<Printer> log(new Printer(new PrinterToFile(dir.file("schedd.log").c_str(), "a", 16 << 20), 0), nullptr);
  Printer::setDefPrinter(log.get());
  std::string why;
  {
    schedd_test::CompletionBatch run(rollups);
    run_completions(state, run, why);
  }
  Printer::setDefPrinter(nullptr);
  bool still_on = FairShare::isOn();
  FairShare::setOn(false);
  FairShare::set_fair_share_interval(0);
  if (why.empty() && still_on != fair_share) why = "fair share was switched during the run";
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["fair_share"] = fair_share;
  state.counters["rollups"] = rollups;
}
BENCHMARK(BM_CompleteStep)
    ->ArgNames({"fair_share", "rollups"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
