// The start of one child program by the framework (Process::spawnv through
// the installed ProcessMgr) from a parent that looks like an execution
// daemon: several threads and a resident heap of 0, 64 and 256 MB. The
// child is /bin/true; each iteration starts it and waits for its end.
// "Forked" is the usual way (a copy of the parent, the child's own set-up,
// exec), "ExecOnly" a Process that needs nothing but the exec
// (posix_spawn). Reports wall time per start, and the parent's CPU time
// per start ("parent_cpu_us": the copy of the address space is the
// parent's work). The forked start should grow with the heap; the
// exec-only one should not.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "thread/Event.h"
#include "thread/Process.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"

namespace {

class ExecOnly : public Process {
 public:
  bool execOnly() const override { return true; }
};

ProcessMgr* manager() {
  static ProcessMgr* m = [] {
    Thread::initialize();
    auto* mgr = new ProcessMgr;
    ProcessQueuedInterrupt::process_manager = mgr;
    return mgr;
  }();
  return m;
}

double parent_cpu_us() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Threads that sleep, as a daemon's mostly do; their stacks and the
// touched heap make the address space the fork copies.
struct Parent {
  explicit Parent(size_t heap_mb) : heap(heap_mb << 20) {
    for (size_t i = 0; i < heap.size(); i += 4096) heap[i] = 1;
    for (int i = 0; i < 8; ++i)
      sleepers.emplace_back([this] {
        while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
  }
  ~Parent() {
    stop = true;
    for (auto& t : sleepers) t.join();
  }
  std::vector<char> heap;
  std::vector<std::thread> sleepers;
  std::atomic<bool> stop{false};
};

template <typename P>
void BM_Start(benchmark::State& state) {
  manager();
  Parent parent(static_cast<size_t>(state.range(0)));
  char* argv[] = {const_cast<char*>("true"), nullptr};
  double cpu0 = parent_cpu_us();
  for (auto _ : state) {
    P p;
    Event ev;
    if (p.spawnv(&ev, 0, nullptr, "/bin/true", argv) <= 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status = -1;
    if (ev.wait(30000, &status) != 1) {
      state.SkipWithError("the child did not end");
      break;
    }
  }
  state.counters["parent_cpu_us"] =
      benchmark::Counter((parent_cpu_us() - cpu0) / static_cast<double>(state.iterations()));
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Start, Process)->Name("Forked")->Arg(0)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Start, ExecOnly)->Name("ExecOnly")->Arg(0)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
