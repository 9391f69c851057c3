// What the configuration segment costs its writer and saves its readers, for
// a cluster file of N machine stanzas (members of one machine group) and a
// few classes:
// BM_ConfigSegmentWrite encodes the segment's lists and writes them into a
// segment, as the configurator does when the files changed;
// BM_ConfigLoadFromSegment and BM_ConfigLoadFromFiles are a program's
// configuration read (CvConfigParser::read_configuration), with a master
// file that names the segment's key and with one that names the cluster
// file. Reports the time per pass and the bytes in the segment. The segment
// lives in an IPC namespace of the process's own (as root; the segment
// benchmarks skip otherwise).
// Machine stanzas travel in the segment (a list of their own after the six
// stanza lists), so the segment's size, its write and its read grow with N,
// as the file read does.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvConfigStats.h"
#include "config/CvMasterConfig.h"
#include "config/CvShmConfig.h"
#include "config/RawConfigBuffers.h"
#include "util/CvError.h"
#include "util/testing/TempDir.h"

namespace {

constexpr key_t kKey = 0x4356be01;

// A cluster file of n machines in one group; its path.
std::string cluster_file(TempDir& dir, int n) {
  std::string path = dir.file("cluster.cfg");
  std::ofstream out(path);
  out << "CORVA_ADMIN = root\n[class default]\n[class small]\n[class large]\n[machine_group rack]\n";
  for (int i = 0; i < n; ++i) out << "[machine node" << i << "]\nmachine_group = rack\n";
  return path;
}

// A master file naming the cluster file and, when keyed, the segment.
std::string master_file(TempDir& dir, const std::string& cluster, bool keyed) {
  std::string path = dir.file(keyed ? "keyed.cfg" : "files.cfg");
  std::ofstream out(path);
  out << "CorvaConfig = " << cluster << "\n";
  if (keyed) out << "CorvaConfigShmKey = " << kKey << "\n";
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
  CvConfig::initialize_default();
  return true;
}

bool private_ipc() {
  static const bool ok = unshare(CLONE_NEWIPC) == 0;
  return ok;
}

// One complete write of the tables' lists into shm; the bytes written.
size_t write_segment(CvShmConfig& shm, CvConfigStats* stats) {
  std::vector<std::string> lists = RawConfigBuffers::encodeSegmentLists(CvShmConfig::kRouteFlag);
  if (shm.updateConfigSourceData(stats, lists) != 0) return 0;
  size_t bytes = 0;
  for (uint32_t i = 0; i < CvShmConfig::kBufferCount; ++i) {
    shm.writeBuffer(lists[i], CvShmConfig::kListKinds[i]);
    bytes += lists[i].size();
  }
  shm.endWrite();
  return bytes;
}

// A program's configuration read through the master file at path.
bool load(const std::string& master) {
  setenv(CvMasterConfig::kPathVariable, master.c_str(), 1);
  try {
    CvMasterConfig m;
    CvConfigParser p;
    p.read_configuration(m);
  } catch (CvError* e) {
    delete e;
    return false;
  }
  return true;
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
      bytes = write_segment(shm, stats);
      if (bytes == 0) state.SkipWithError("the segment cannot take the lists");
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
  semctl(semget(kKey, 0, 0), 0, IPC_RMID);
}

void BM_ConfigLoadFromSegment(benchmark::State& state) {
  if (!private_ipc()) {
    state.SkipWithError("no IPC namespace of our own (run as root)");
    return;
  }
  TempDir dir("cfgbench");
  std::string cluster = cluster_file(dir, static_cast<int>(state.range(0)));
  if (!parse(cluster)) {
    state.SkipWithError("the cluster file does not parse");
    return;
  }
  auto* stats = new CvConfigStats;
  stats->get_ref("bench");
  try {
    CvShmConfig w(kKey, CvShmConfig::SHM_WRITE, 0, 0);
    w.lock();
    w.attachShm();
    write_segment(w, stats);
    w.setShmMode(0744);
  } catch (CvError* e) {
    state.SkipWithError(e->text().c_str());
    delete e;
  }
  stats->rel_ref("bench");
  std::string master = master_file(dir, cluster, true);
  for (auto _ : state)
    if (!load(master)) state.SkipWithError("the segment does not load");
  unsetenv(CvMasterConfig::kPathVariable);
  shmctl(shmget(kKey, 0, 0), IPC_RMID, nullptr);
  semctl(semget(kKey, 0, 0), 0, IPC_RMID);
}

void BM_ConfigLoadFromFiles(benchmark::State& state) {
  TempDir dir("cfgbench");
  std::string master = master_file(dir, cluster_file(dir, static_cast<int>(state.range(0))), false);
  for (auto _ : state)
    if (!load(master)) state.SkipWithError("the cluster file does not load");
  unsetenv(CvMasterConfig::kPathVariable);
}

}  // namespace

BENCHMARK(BM_ConfigSegmentWrite)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigLoadFromSegment)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigLoadFromFiles)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
