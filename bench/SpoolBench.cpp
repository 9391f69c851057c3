// The spool's job queue: stores per second of 10,000 small jobs, each in its
// own durable transaction, and the time to scan them back. Runs in a fresh
// temporary spool directory per run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "job/Job.h"
#include "job/Step.h"
#include "spool/JobQueue.h"
#include "thread/Thread.h"

namespace {
// Both benchmarks build one small job and store it 10,000 times under keys 1 to 10,000, so one
// object yields as many queue records. The store benchmark times only the stores; the scan
// benchmark fills its queue before the timed loop, then reads the same records in each iteration.
constexpr int kJobs = 10000;

std::string make_spool() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array; the return
  // copies it into a string.
  char tmpl[] = "/tmp/spoolbenchXXXXXX";
  if (!mkdtemp(tmpl)) return std::string();
  return tmpl;
}

void remove_spool(const std::string& dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir.c_str());
}

Job* small_job() {
  Job* j = Job::createNew();
  j->scheddHost(string("h1"));
  j->name(string("bench"));
  Step* s = Step::createNew();
  s->_id = "h1.1.0";
  s->_name = "step0";
  j->addStep(s);
  // Holds the job until the rel_ref with the same tag at the end of each benchmark.
  j->get_ref("bench");
  return j;
}

int count_job(Job* j) {
  release_element(j);
  return 0;
}

void BM_JobQueueStore(benchmark::State& state) {
  Thread::initialize();
  Job* j = small_job();
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = make_spool();
    {
      JobQueue q(dir.c_str(), 0x42, 0660, nullptr);
      state.ResumeTiming();
      for (int i = 1; i <= kJobs; ++i) {
        j->queueKey(i);
        if (q.store(*j) != 0) state.SkipWithError("store failed");
      }
      // Pausing inside the block leaves the queue's destructor untimed, and the queue is gone
      // before its directory is removed.
      state.PauseTiming();
    }
    remove_spool(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
  j->rel_ref("bench");
}
BENCHMARK(BM_JobQueueStore)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JobQueueScan(benchmark::State& state) {
  Thread::initialize();
  Job* j = small_job();
  std::string dir = make_spool();
  {
    JobQueue q(dir.c_str(), 0x42, 0660, nullptr);
    for (int i = 1; i <= kJobs; ++i) {
      j->queueKey(i);
      q.store(*j);
    }
    for (auto _ : state) {
      // The count must match exactly: 9,999 jobs scanned marks the run as failed.
      if (q.scan(count_job) != kJobs) state.SkipWithError("scan lost jobs");
    }
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
  remove_spool(dir);
  j->rel_ref("bench");
}
BENCHMARK(BM_JobQueueScan)->Unit(benchmark::kMillisecond);
}  // namespace
