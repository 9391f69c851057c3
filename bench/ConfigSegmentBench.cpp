// What the configuration segment costs its writer, for a cluster file of N
// machine stanzas (members of one machine group) and a few classes:
// BM_ConfigFileRead parses the cluster file (what every program does
// without a segment); BM_ConfigSegmentWrite encodes the six stanza lists and
// writes them into a segment, as the configurator does when the files
// changed; BM_ConfigSegmentReadBuffers copies the six buffers out of the
// segment, as a reader does before it decodes them. Reports the time per
// pass and the bytes in the segment. The segment lives in an IPC namespace
// of the process's own (as root; the segment benchmarks skip otherwise).
// The segment's lists hold no machine stanzas (a group's members are the
// machines the resource manager assigned it), so its size and its write
// do not grow with N; the file read does.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvConfigStats.h"
#include "config/CvShmConfig.h"
#include "config/RawConfigBuffers.h"
#include "sdo/CvType.h"
#include "util/CvError.h"
#include "util/testing/TempDir.h"

namespace {

constexpr key_t kKey = 0x4356be01;
const int kKinds[6] = {CV_ClassType,    CV_UserType,         CV_GroupType,
                       CV_MClusterType, CV_MachineGroupType, CV_ClusterType};

// A cluster file of n machines in one group; its path.
std::string cluster_file(TempDir& dir, int n) {
  std::string path = dir.file("cluster.cfg");
  std::ofstream out(path);
  out << "CORVA_ADMIN = root\n[class default]\n[class small]\n[class large]\n[machine_group rack]\n";
  for (int i = 0; i < n; ++i) out << "[machine node" << i << "]\nmachine_group = rack\n";
  return path;
}

bool parse(const std::string& path) {
  try {
    CvConfigParser p;
    p.parse_file(path.c_str());
  } catch (CvError* e) {
    delete e;
    return false;
  }
  return true;
}

bool private_ipc() {
  static const bool ok = unshare(CLONE_NEWIPC) == 0;
  return ok;
}

void BM_ConfigFileRead(benchmark::State& state) {
  TempDir dir("cfgbench");
  std::string path = cluster_file(dir, static_cast<int>(state.range(0)));
  for (auto _ : state)
    if (!parse(path)) state.SkipWithError("the cluster file does not parse");
}

void BM_ConfigSegmentWrite(benchmark::State& state) {
  if (!private_ipc()) {
    state.SkipWithError("no IPC namespace of our own (run as root)");
    return;
  }
  TempDir dir("cfgbench");
  if (!parse(cluster_file(dir, static_cast<int>(state.range(0))))) {
    state.SkipWithError("the cluster file does not parse");
    return;
  }
  auto* stats = new CvConfigStats;
  stats->get_ref("bench");
  size_t bytes = 0;
  try {
    CvShmConfig shm(kKey, CvShmConfig::SHM_WRITE, 0, 0);
    shm.lock();
    shm.attachShm();
    for (auto _ : state) {
      std::vector<std::string> lists = RawConfigBuffers::encodeLists(0xDA000000u | 115u);
      if (shm.updateConfigSourceData(stats, lists) != 0)
        state.SkipWithError("the segment cannot take the lists");
      bytes = 0;
      for (int i = 0; i < 6; ++i) {
        shm.writeBuffer(lists[i], kKinds[i]);
        bytes += lists[i].size();
      }
      shm.endWrite();
    }
    shm.detachShm();
    shm.unlock();
  } catch (CvError* e) {
    state.SkipWithError(e->text().c_str());
    delete e;
  }
  stats->rel_ref("bench");
  state.counters["segment_bytes"] = static_cast<double>(bytes);
  shmctl(shmget(kKey, 0, 0), IPC_RMID, nullptr);
}

void BM_ConfigSegmentReadBuffers(benchmark::State& state) {
  if (!private_ipc()) {
    state.SkipWithError("no IPC namespace of our own (run as root)");
    return;
  }
  TempDir dir("cfgbench");
  if (!parse(cluster_file(dir, static_cast<int>(state.range(0))))) {
    state.SkipWithError("the cluster file does not parse");
    return;
  }
  try {
    {
      CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
      w.lock();
      w.attachShm();
      std::vector<std::string> lists = RawConfigBuffers::encodeLists(0xDA000000u | 115u);
      w.updateConfigSourceData(nullptr, lists);
      for (int i = 0; i < 6; ++i) w.writeBuffer(lists[i], kKinds[i]);
      w.endWrite();
    }
    CvShmConfig r(kKey, CvShmConfig::SHM_READ, 0, 0);
    r.attachShm();
    std::string out;
    for (auto _ : state)
      for (int kind : kKinds) benchmark::DoNotOptimize(r.readBuffer(kind, out));
  } catch (CvError* e) {
    state.SkipWithError(e->text().c_str());
    delete e;
  }
  shmctl(shmget(kKey, 0, 0), IPC_RMID, nullptr);
}

}  // namespace

BENCHMARK(BM_ConfigFileRead)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigSegmentWrite)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigSegmentReadBuffers)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
