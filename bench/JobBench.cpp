// Encoding and decoding of a job of 100 steps (each with two nodes of two
// tasks, two task instances per task) through a memory stream. Reports
// objects per second (items_per_second), counting the job, its steps, nodes,
// tasks and task instances.
#include <benchmark/benchmark.h>

#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"

namespace {
// Builds one job tree and measures its conversion to and from bytes separately. The encode run
// routes the same job into a new memory buffer on each pass. The decode run encodes once before
// its loop, then rebuilds and releases a whole job from those bytes on each pass. Both scale their
// item count by the object total below, so their rates compare directly.
constexpr int kSteps = 100;
constexpr int kNodes = 2;
constexpr int kTasks = 2;
constexpr int kInstances = 2;
// Per task 1 + 2 = 3, per node 1 + 2 * 3 = 7, per step 1 + 2 * 7 = 15, so 1 + 100 * 15 = 1501
// objects. The credential is not counted.
constexpr int kObjects = 1 + kSteps * (1 + kNodes * (1 + kTasks * (1 + kInstances)));

// The job comes back with one reference under the tag "bench", which the caller must drop with
// rel_ref("bench").
Job* make_job() {
  Job* j = Job::createNew();
  j->get_ref("bench");
  j->number(1);
  j->scheddHost(string("bench-host"));
  j->id(string("bench-host.1"));
  j->name(string("bench"));
  auto* c = new Credential;
  c->userName(string("user"));
  c->uid(1000);
  c->gid(1000);
  j->credential(c);
  for (int s = 0; s < kSteps; ++s) {
    Step* st = Step::createNew();
    st->id(string::format("bench-host.1.%d", s));
    st->number(s);
    st->setMessages(string("queued"));
    st->stepVars().initial_dir = "/home/user";
    for (int n = 0; n < kNodes; ++n) {
      auto* node = new Node;
      for (int t = 0; t < kTasks; ++t) {
        auto* task = new Task;
        task->taskType(t == 0 ? Task::MASTER : Task::PARALLEL);
        // Kept equal to the number of instances added below.
        task->numTasks(kInstances);
        task->taskVars().executable(string("/bin/true"));
        for (int i = 0; i < kInstances; ++i) {
          auto* ti = new TaskInstance;
          ti->id(i);
          ti->cpuUsage().addCpu(i);
          task->addTaskInstance(ti);
        }
        node->addTask(task);
      }
      st->addNode(node);
    }
    j->addStep(st);
  }
  return j;
}

void BM_JobEncode(benchmark::State& state) {
  Job* job = make_job();
  for (auto _ : state) {
    // Buffer and stream are made anew on each pass, so their setup is timed and the output does
    // not pile up.
    auto* out = new BufferFileDesc;
    CvStream s(out);
    s.encode();
    Element* e = job;
    if (!s.route(e) || !s.endofrecord(1)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out->bytes().size());
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
  job->rel_ref("bench");
}

void BM_JobDecode(benchmark::State& state) {
  Job* job = make_job();
  auto* out = new BufferFileDesc;
  {
    CvStream s(out);
    s.encode();
    Element* e = job;
    if (!s.route(e) || !s.endofrecord(1)) state.SkipWithError("encode failed");
    // The bytes are copied out once, so encoding stays outside the timed loop.
    std::string bytes = out->bytes();
    for (auto _ : state) {
      CvStream in(new BufferFileDesc(bytes));
      in.decode();
      Element* got = nullptr;
      if (!Element::route_decode(in, got) || !got) {
        state.SkipWithError("decode failed");
        break;
      }
      // Releasing inside the loop keeps one decoded job alive at a time; the figure therefore
      // includes freeing it.
      release_element(got);
    }
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
  job->rel_ref("bench");
}
}  // namespace

BENCHMARK(BM_JobEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobDecode)->Unit(benchmark::kMillisecond);
