// One usage collection of the execution daemon's process table, as
// StarterTable::calc_job_usage makes it: walk_tree over a synthetic /proc,
// collect_job_usage for every starter, freeNodes; for 1,000, 10,000 and
// 50,000 processes and 1, 100 and 1,000 starters. Reports the time per
// collection and, per collection, the allocations and bytes allocated
// ("allocs", "bytes") next to the usage records the collection is expected
// to allocate ("usage_records": two per process of the starters' subtrees)
// and what was allocated beyond them ("other_allocs"). A collection should
// grow linearly with the processes, and a steady table (the collection
// before the timed loop has sized its arrays) should allocate nothing but
// the usage records: other_allocs 0.
//
// The tree: pids 2 to N+1; the first S are the starters (children of
// init); two thirds of the others descend from the starters, each the
// child of a starter or of an earlier descendant chosen at random (so the
// subtrees are several generations deep), the rest are the machine's other
// processes. The tree is written to a temporary directory before timing.
//
// Counting: this program replaces the global operator new and delete (all
// forms) with counting versions; the process table and the containers it
// uses allocate through them. malloc is not counted: the table does not
// call it (the /proc listing is read with getdents64 into a buffer of its
// own, the stat files with read).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "startd/tests/SyntheticProcTree.h"
#include "thread/LockTrace.h"

namespace {
std::atomic<long long> g_allocs{0};
std::atomic<long long> g_bytes{0};

void* counted(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(static_cast<long long>(n), std::memory_order_relaxed);
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* counted_nothrow(size_t n) noexcept {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(static_cast<long long>(n), std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
}  // namespace

void* operator new(size_t n) {
  return counted(n);
}
void* operator new[](size_t n) {
  return counted(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return counted_nothrow(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return counted_nothrow(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace {
using startd_unit::FakeProc;
using startd_unit::SyntheticProcTree;

struct Machine {
  std::vector<int> starters;
  long long subtree_processes = 0;  // starters and their descendants
};

Machine write_tree(SyntheticProcTree& tree, int processes, int starters) {
  Machine m;
  std::mt19937 rng(12345);
  std::vector<int> in_subtrees;
  for (int i = 0; i < processes; ++i) {
    int pid = i + 2;
    int ppid = 1;
    if (i < starters) {
      m.starters.push_back(pid);
      in_subtrees.push_back(pid);
    } else if (rng() % 3 != 0) {
      ppid = in_subtrees[rng() % in_subtrees.size()];
      in_subtrees.push_back(pid);
    }
    tree.add(FakeProc{pid, ppid, i < starters ? "Corva_starter" : "task", 'S', 100 + i % 7, 5, i % 3, 1});
  }
  m.subtree_processes = static_cast<long long>(in_subtrees.size());
  return m;
}

// One collection; false when the walk failed.
bool collect(ProcessTable& table, const std::vector<char>& is_starter, std::vector<Rusage>& starter_usage,
             std::vector<Rusage>& job_usage) {
  TracedLock g(table._lock, TracedLock::WRITE, "ProcessTableBench", __LINE__, "process table");
  if (!table.walk_tree()) return false;
  size_t k = 0;
  for (ProcessTableEntry* e = table.top(); e && e != table.bottom(); ++e) {
    if (e->pid < 0 || static_cast<size_t>(e->pid) >= is_starter.size() || !is_starter[e->pid]) continue;
    starter_usage[k].clear();
    job_usage[k].clear();
    table.collect_job_usage(e, &starter_usage[k], &job_usage[k]);
    ++k;
  }
  table.freeNodes();
  return k == starter_usage.size();
}

void BM_UsageCollection(benchmark::State& state) {
  const int processes = static_cast<int>(state.range(0));
  const int starters = static_cast<int>(state.range(1));
  SyntheticProcTree tree;
  if (!tree.ok()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  Machine m = write_tree(tree, processes, starters);
  std::vector<char> is_starter(static_cast<size_t>(processes) + 2, 0);
  for (int pid : m.starters) is_starter[static_cast<size_t>(pid)] = 1;
  std::vector<Rusage> starter_usage(m.starters.size());
  std::vector<Rusage> job_usage(m.starters.size());
  ProcessTable table(tree.root());
  // Sizes the arrays: what follows is a steady machine.
  if (!collect(table, is_starter, starter_usage, job_usage)) {
    state.SkipWithError("the walk of the synthetic /proc failed");
    return;
  }
  long long allocs_before = g_allocs.load();
  long long bytes_before = g_bytes.load();
  for (auto _ : state) {
    if (!collect(table, is_starter, starter_usage, job_usage)) {
      state.SkipWithError("the walk of the synthetic /proc failed");
      return;
    }
  }
  double n = static_cast<double>(state.iterations());
  double allocs = static_cast<double>(g_allocs.load() - allocs_before) / n;
  double records = 2.0 * static_cast<double>(m.subtree_processes);
  state.counters["processes"] = processes;
  state.counters["starters"] = starters;
  state.counters["usage_records"] = records;
  state.counters["allocs"] = allocs;
  state.counters["other_allocs"] = allocs - records;
  state.counters["bytes"] = static_cast<double>(g_bytes.load() - bytes_before) / n;
  state.SetItemsProcessed(state.iterations() * processes);
}
BENCHMARK(BM_UsageCollection)
    ->ArgNames({"processes", "starters"})
    ->ArgsProduct({{1000, 10000, 50000}, {1, 100, 1000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
