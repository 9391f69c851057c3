// What one queued job costs in memory, by the objects a daemon holds for
// it: a one-step held job of /bin/true is parsed from its job command file
// (the job as submitted), encoded (the bytes each manager receives) and
// decoded again (the copy the central manager stand-in and the resource
// manager keep). Reports, per job, the heap in use (malloc statistics)
// after 1,000 parsed jobs and after 1,000 decoded copies, the encoded
// size, the heap of a new empty Job and Step, and the size of the job's
// own objects.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "HeldJob.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"
#include "submit/cvparse.h"
#include "util/CvError.h"
#include "util/Ref.h"

namespace {
constexpr int kJobs = 1000;

size_t heap_in_use() {
  malloc_trim(0);
  return mallinfo2().uordblks;
}

std::string encode(Job* job) {
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  Element* e = job;
  if (!s.route(e) || !s.endofrecord(1)) return "";
  return out->bytes();
}

void BM_QueuedJobMemory(benchmark::State& state) {
  std::string dir;
  std::string file = held_job_file("queued-job-memory", dir);
  for (auto _ : state) {
    size_t before = heap_in_use();
    std::vector<Ref<Job>> parsed;
    for (int i = 0; i < kJobs; ++i) {
      Job* j = parse_held_job(file, i + 1);
      if (!j) {
        state.SkipWithError("the job command file cannot be parsed");
        break;
      }
      parsed.push_back(Ref<Job>::adopt(j, "bench"));
    }
    size_t after_parse = heap_in_use();
    std::string bytes = parsed.empty() ? "" : encode(parsed[0].get());
    std::vector<Element*> decoded;
    for (int i = 0; i < kJobs && !bytes.empty(); ++i) {
      CvStream in(new BufferFileDesc(bytes));
      in.decode();
      Element* got = nullptr;
      if (!Element::route_decode(in, got) || !got) {
        state.SkipWithError("decode failed");
        break;
      }
      decoded.push_back(got);
    }
    size_t after_decode = heap_in_use();
    state.counters["parsed_B"] = double(after_parse - before) / kJobs;
    state.counters["decoded_B"] = double(after_decode - after_parse) / kJobs;
    state.counters["encoded_B"] = double(bytes.size());
    for (Element* e : decoded) release_element(e);
    parsed.clear();
  }
  // The objects alone, as made before anything is set on them.
  size_t before = heap_in_use();
  std::vector<Ref<Job>> jobs;
  for (int i = 0; i < kJobs; ++i) jobs.emplace_back(Job::createNew(), "bench");
  size_t after_jobs = heap_in_use();
  std::vector<Ref<Step>> steps;
  for (int i = 0; i < kJobs; ++i) steps.emplace_back(Step::createNew(), "bench");
  state.counters["empty_Job_B"] = double(after_jobs - before) / kJobs;
  state.counters["empty_Step_B"] = double(heap_in_use() - after_jobs) / kJobs;
  state.counters["sizeof_Job"] = sizeof(Job);
  state.counters["sizeof_Step"] = sizeof(Step);
  state.counters["sizeof_Node"] = sizeof(Node);
  state.counters["sizeof_Task"] = sizeof(Task);
  state.counters["sizeof_TaskInstance"] = sizeof(TaskInstance);
  unlink(file.c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_QueuedJobMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
