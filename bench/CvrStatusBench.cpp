// cvrstatus over a large cluster: the real cvrstatus program run against a
// fixture resource manager in this process (tests/system/common/
// FixtureResMgr.h) that answers its queries with 1,000, 10,000 and 50,000
// machines. Each machine carries what a resource manager sends: its name,
// architecture and operating system, the states and job counts of both
// daemons, memory, disk, load, keyboard idle time, a few features, a
// topology place, and for one in four a machine group; one in ten is down,
// one in ten draining, three in ten busy or running. The cluster query is
// answered with one cluster whose machine list names them all and whose
// status carries the machines that are not available (the down and
// draining fifth), which the plain command reads one by one.
//
// Timed per size, each run from fork to exit with the output going to
// /dev/null: the plain command (the cluster listing), the standard machine
// listing (-L machine: the machine query, the records, the sort by name,
// the rows and the summary) and the long listing (-l -L machine). Before
// timing, one run per case is checked to have exited 0 and printed every
// machine (or the cluster's count), so that no error path is timed.
//
// Figures: the time per run, machines per second (items_per_second), and
// the child's own processor time per run (child_cpu_ms). The listings grow
// linearly (the sort adds a log factor) when machines per second stays
// about level from 1,000 to 50,000. The figures go to standard output; the
// fixture's notes on each connection (it runs without credentials) go to
// standard error.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "thread/Thread.h"
#include "tests/system/common/CapturedRun.h"
#include "tests/system/common/FixtureResMgr.h"
#include "util/Ref.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// A run that takes longer than this is killed and counted as failed.
constexpr int kRunBoundMs = 600000;

enum Listing { kPlain = 0, kStandard = 1, kLong = 2 };

std::vector<std::string> words_of(int listing) {
  switch (listing) {
    case kStandard:
      return {"-L", "machine"};
    case kLong:
      return {"-l", "-L", "machine"};
    default:
      return {};
  }
}

const char* label_of(int listing) {
  switch (listing) {
    case kStandard:
      return "-L machine";
    case kLong:
      return "-l -L machine";
    default:
      return "cvrstatus";
  }
}

std::string machine_name(int i) {
  char name[64];
  // Not in name order: the command sorts them.
  std::snprintf(name, sizeof name, "r%02d-node%05d", (i * 7) % 97, i);
  return name;
}

// One machine as the resource manager answers it.
Ref<CvMachine> make_machine(int i) {
  Ref<CvMachine> m(new CvMachine(machine_name(i).c_str()), "CvrStatusBench");
  const bool power = i % 3 == 0;
  m->set_architecture(string(power ? "PPC64LE" : "X86_64"));
  m->set_opsys(string(i % 5 == 0 ? "Linux4" : "Linux5"));
  const char* state = "Idle";
  switch (i % 10) {
    case 3:
      state = "Down";
      break;
    case 6:
      state = "Drain";
      break;
    case 7:
    case 8:
      state = "Busy";
      break;
    case 9:
      state = "Running";
      break;
  }
  m->set_startd_state(string(state));
  m->set_startd_runs_here(1);
  m->set_startd_running(i % 10 >= 7 ? 1 + i % 4 : 0);
  m->set_startd_enteredstate(1700000000 + i);
  m->set_startd_configtime(1700000000);
  m->set_schedd_runs_here(i % 50 == 0 ? 1 : 0);
  m->set_schedd_state(0);
  m->set_schedd_public(i % 50 == 0 ? 1 : 0);
  m->set_cpus(power ? 160 : 64);
  m->set_max_starters(power ? 160 : 64);
  m->set_total_real_memory(power ? 524288 : 262144);
  m->set_real_memory(power ? 524288 : 262144);
  m->set_free_real_memory(100000 + i % 1000);
  m->set_swap_space(16384);
  m->set_disk(900000 + i % 5000);
  m->set_tmp(20000);
  m->set_load_average(static_cast<double>(i % 64) / 4.0);
  m->set_keyboard_idle(3600 + i % 7200);
  m->set_machine_speed(1.0);
  m->set_time_stamp(1700000000 + i);
  m->set_super_node(i / 256);
  m->set_super_segment(i % 16);
  m->set_shuffle_exchange_segment(-1);
  m->set_sector(i % 8);
  Vector<string> features(0, 5);
  features.insert(string(power ? "power" : "x86"));
  features.insert(string(i % 2 ? "ib" : "eth"));
  if (i % 10 == 0) features.insert(string("gpu"));
  m->set_strings(CV_VarFeatureList, features);
  if (i % 4 == 0) m->set_string(CV_VarMachineMachineGroup, string::format("mg%02d", i % 40));
  return m;
}

// The machines of one size and their cluster, made once per size.
struct Cluster {
  std::vector<Ref<CvMachine>> machines;
  Ref<CvCluster> cluster;
};

Cluster& cluster_of(int size) {
  static std::map<int, std::unique_ptr<Cluster>> made;
  std::unique_ptr<Cluster>& c = made[size];
  if (c) return *c;
  c = std::make_unique<Cluster>();
  c->machines.reserve(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) c->machines.push_back(make_machine(i));
  c->cluster = Ref<CvCluster>(new CvCluster, "CvrStatusBench");
  c->cluster->setMyName(string("bench"));
  Vector<string> names(0, 1024);
  for (int i = 0; i < size; ++i) names.insert(string(machine_name(i).c_str()));
  c->cluster->set_strings(CV_VarMachineList, names);
  ClusterStatus* status = c->cluster->status();
  for (Ref<CvMachine>& m : c->machines) {
    const string& state = m->get_startd_state();
    if (state == "Down" || state == "Drain") status->add_unavailable(m.get());
  }
  status->schedd_total = status->schedd_available = (size + 49) / 50;
  status->startd_total = size;
  status->startd_available = size - 2 * (size / 10);
  status->job_steps_in_queue = size / 2;
  status->tasks_running = size / 3;
  return *c;
}

// The end of one run.
struct RunEnd {
  int code = -1;        // exit code; 128 + signal; -1 when it did not end in time
  double cpu_ms = 0.0;  // the child's user and system time
};

// Waits for the child at most kRunBoundMs without polling on a clock tick
// (a pidfd), killing it when it does not end in time.
RunEnd wait_run(pid_t child) {
  RunEnd end;
  int status = 0;
  rusage usage{};
  int fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int ready = -1;
    do ready = poll(&p, 1, kRunBoundMs);
    while (ready < 0 && errno == EINTR);
    close(fd);
    if (ready != 1) kill(child, SIGKILL);
    if (wait4(child, &status, 0, &usage) != child) return end;
    if (ready != 1) return end;
  } else if (!wait_child(child, &status, kRunBoundMs)) {  // no pidfd: no processor time either
    return end;
  }
  end.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  end.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  return end;
}

// Runs cvrstatus with the words on the master configuration config, its
// standard output and error going to out (the fixture's threads run: the
// child is started without allocating after the fork).
RunEnd run_cvrstatus(const std::string& config, const std::vector<std::string>& words, const std::string& out) {
  CapturedRun run;
  run.program = CVR_CVRSTATUS_BIN;
  run.argv = {"cvrstatus"};
  run.argv.insert(run.argv.end(), words.begin(), words.end());
  run.out = out;
  run.set = {{"CORVA_CONFIG", config}};
  run.unset = {"CORVA_STATUS_LEVEL"};
  pid_t child = run.start();
  if (child < 0) return RunEnd{};
  return wait_run(child);
}

// Whether a listing printed what it was given: every machine's name (the
// long listing prints each name in its own record), or for the plain
// command the cluster's machine count on its Active line.
bool listed_all(const std::string& text, int listing, int size) {
  if (listing == kPlain) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("Active", 0) == 0 && line.find("/" + std::to_string(size)) != std::string::npos) return true;
    return false;
  }
  std::set<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.insert(w);
  for (int i = 0; i < size; ++i)
    if (!words.count(machine_name(i))) return false;
  return true;
}

void BM_CvrStatus(benchmark::State& state) {
  Thread::initialize();
  const int size = static_cast<int>(state.range(0));
  const int listing = static_cast<int>(state.range(1));
  state.SetLabel(label_of(listing));
  Cluster& c = cluster_of(size);
  TempDir dir("cvrstatusbench");
  FixtureResMgr resmgr;
  for (Ref<CvMachine>& m : c.machines) resmgr.add(QueryMachinesCmd, m.get());
  resmgr.add(QueryClustersCmd, c.cluster.get());
  if (resmgr.start() <= 0) {
    state.SkipWithError("the fixture resource manager could not listen");
    return;
  }
  std::string config = FixtureResMgr::writeConfig(dir.path(), resmgr.port());
  const std::vector<std::string> words = words_of(listing);

  RunEnd check = run_cvrstatus(config, words, dir.file("out"));
  std::string printed = read_file(dir.file("out"));
  if (check.code != 0 || !listed_all(printed, listing, size)) {
    std::fprintf(stderr, "cvrstatus %s exited %d; its output begins:\n%s\n", label_of(listing), check.code,
                 printed.substr(0, 2000).c_str());
    state.SkipWithError("cvrstatus did not list every machine");
    return;
  }
  unlink(dir.file("out").c_str());

  double cpu_ms = 0.0;
  int failed = 0;
  for (auto _ : state) {
    RunEnd end = run_cvrstatus(config, words, "/dev/null");
    if (end.code != 0) ++failed;
    cpu_ms += end.cpu_ms;
  }
  resmgr.stop();
  if (failed) state.SkipWithError("a cvrstatus run failed");
  state.SetItemsProcessed(state.iterations() * size);
  state.counters["machines"] = size;
  state.counters["child_cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
}

// Size-major, so that each size's machines are made once.
void sizes_and_listings(benchmark::internal::Benchmark* b) {
  for (int size : {1000, 10000, 50000})
    for (int listing : {kPlain, kStandard, kLong}) b->Args({size, listing});
}

BENCHMARK(BM_CvrStatus)->Apply(sizes_and_listings)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
