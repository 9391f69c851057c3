// The cost of the job control orders at a running scheduling daemon, by
// how many steps it holds: the central manager's hold flags (4), priority
// (5) and modification (35) of one step and the programming interface's
// idle request (205) of one step, each with 1,000 and with 100,000 steps
// queued (the figures should not grow with the queue), then the idle
// request of a whole job of 1, 100 and 1,000 steps (they grow with the
// job). The queue is filled with jobs of 1,000 idle steps each, one
// submission a job; the steps the orders act on live in one-step jobs of
// their own, so that only the size of the queue differs between the two
// runs of an order; after each fill the run waits until the daemon has
// written out and reported the new jobs, so that an order is not timed
// against that work. The daemon runs on loopback with a private MUNGE
// daemon; this process plays its central manager (the cluster's
// configuration names this host as such) and its resource manager, and
// asks the idle requests as root, one of the cluster's daemons. The idle
// request puts only vacated, rejected or held steps back to idle: its
// steps are submitted vacated, a fresh job for each run.
//
// The modification order is never answered: a run sends 100 of them and
// then one priority order on the same connection, whose answer comes once
// the daemon has read and applied the 100 before it (a connection's
// transactions are carried out in order). Its per_modify counter is the
// time of one modification, the priority order included at 1/100th.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "api/common/CvModifyParms.h"
#include "ScheddBenchDaemon.h"
#include "fwork/tests/MungeFixture.h"
#include "tests/system/common/ManagerPeer.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/common/ScheddProgram.h"
#include "thread/Thread.h"
#include "util/testing/TempDir.h"

namespace {

constexpr const char* kManagerHost = "127.0.0.1";  // the central manager's host
constexpr int kFillJobSteps = 1000;
constexpr int kModifyBatch = 100;

// A job of n steps in the given state, owned by nobody, as the submit side
// builds a multi-step job: the first step carries the node and task, the
// others share them. The caller holds the one reference.
Job* job_of(const std::string& host, int number, const std::string& exe, int n, Step::state_code state) {
  Job* j = submit_job(host, number, "nobody", account_uid("nobody"), {exe});
  Job::cursor_t c = nullptr;
  j->getFirstJobStep(c)->_state = state;
  add_steps(j, host, number, n, state);
  return j;
}

// The cluster, made once for the whole run.
struct Cluster : ScheddBenchDaemon {
  Cluster() : ScheddBenchDaemon("JobControlBench", 600, 60000) {}

  // Submits a job of n steps in state, each step first given to shape;
  // its id, or empty when refused.
  std::string submit(int n, Step::state_code state, const std::function<void(Step*)>& shape = nullptr) {
    if (!submitter) submitter = std::make_unique<ScheddClient>(port);
    std::string host;
    int number = -1;
    if (!submitter->jobId(host, number) || number < 0) return std::string();
    std::string jcf = dir.file("job.cmd");
    Job* j = job_of(host, number, jcf, n, state);
    Job::cursor_t c = nullptr;
    for (Step* s = j->getFirstJobStep(c); s && shape; s = j->getNextJobStep(c)) shape(s);
    int ack = submitter->submit(j, {jcf}, jcf);
    std::string id = j->id().c_str();
    j->rel_ref("submit_job");
    if (ack != 1) return std::string();
    queued += n;
    return id;
  }
  // Fills the queue with idle jobs until it holds at least steps; false
  // when a submission was refused.
  bool fill(long steps) {
    auto from = std::chrono::steady_clock::now();
    long before = queued;
    while (queued < steps)
      if (submit(static_cast<int>(std::min<long>(kFillJobSteps, steps - queued)), Step::STATE_IDLE).empty())
        return false;
    if (queued == before) return true;
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    double waited = settle();
    fprintf(stderr, "JobControlBench: %ld steps queued in %.1f s, the daemon idle %.1f s later\n", queued,
            took, waited);
    return true;
  }
  // The daemon's processor time so far, in clock ticks (-1 when unknown).
  long cpu_ticks() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are 14 and 15.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::atol(f.c_str());
      if (i == 15) stime = std::atol(f.c_str());
    }
    return utime + stime;
  }
  // Waits (at most two minutes) until the daemon has written out and
  // reported what was just submitted: it then uses under a tenth of one
  // processor. Answers the seconds waited.
  double settle() const {
    auto from = std::chrono::steady_clock::now();
    long ticks_per_s = sysconf(_SC_CLK_TCK), last = cpu_ticks();
    for (int i = 0; i < 480 && last >= 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      long now = cpu_ticks();
      if (now < 0 || (now - last) * 40 < ticks_per_s) break;
      last = now;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  }

  std::unique_ptr<ScheddClient> submitter;
  long queued = 0;  // steps submitted
};

Cluster& cluster() {
  static Cluster c;
  return c;
}

// The cluster with at least state.range(0) steps queued, or null with the
// run skipped.
Cluster* queued_cluster(benchmark::State& state) {
  Cluster& c = cluster();
  if (!c.ready) {
    state.SkipWithError("the scheduling daemon did not start");
    return nullptr;
  }
  if (!c.fill(state.range(0))) {
    state.SkipWithError("the queue could not be filled");
    return nullptr;
  }
  state.counters["queued_steps"] = static_cast<double>(c.queued);
  return &c;
}

int flags_order(ScheddClient& c, const string& sid, int word) {
  return c.order(JobFlagsCmd, [&](CvStream& s) {
    string id(sid);
    long user_hold = 0, last_hold = time(nullptr), last_system = 0;
    return s.route(id) && s.route(word) && s.route32(user_hold) && s.route32(last_hold) &&
           s.route32(last_system);
  });
}
int prio_order(ScheddClient& c, const string& sid, int prio) {
  return c.order(JobPrioCmd, [&](CvStream& s) {
    string id(sid);
    return s.route(id) && s.route(prio);
  });
}
int idle_order(ScheddClient& c, const std::string& id) {
  return c.order(JobIdleCmd, [&](CvStream& s) {
    string i(id.c_str()), u("nobody");
    return s.route(i) && s.route(u);
  });
}

// One step of a job of its own, and the central manager's connection.
struct Target {
  explicit Target(Cluster& c, const std::function<void(Step*)>& shape = nullptr) : cm(c.port, kManagerHost) {
    job = c.submit(1, Step::STATE_IDLE, shape);
    if (!job.empty()) sid = string((job + ".0").c_str());
  }
  bool ok() { return cm.ok() && sid.length() > 0; }
  ScheddClient cm;
  std::string job;
  string sid;
};

// The hard wall-clock limit of the job's first step in the daemon's job
// query; -2 when the query did not list it.
long long hard_limit(Cluster& c, const std::string& job) {
  ScheddClient q(c.port);
  std::vector<Job*> jobs;
  long long hard = -2;
  if (q.ok() && q.queryJobs("root", 0, job, jobs)) {
    for (Job* j : jobs) {
      Job::cursor_t cur = nullptr;
      Step* s = j->id() == string(job.c_str()) ? j->getFirstJobStep(cur) : nullptr;
      if (s) hard = s->getStepVars().wallClockLimit().hard();
    }
  }
  for (Job* j : jobs) release_element(j);
  return hard;
}

// 4: a user hold put on and taken off in turns.
void BM_HoldFlags(benchmark::State& state) {
  Cluster* c = queued_cluster(state);
  if (!c) return;
  Target t(*c);
  if (!t.ok()) return state.SkipWithError("no target step");
  int i = 0;
  for (auto _ : state) {
    if (flags_order(t.cm, t.sid, (i++ & 1) ? 0 : static_cast<int>(Step::FLAG_USER_HOLD)) != 1)
      return state.SkipWithError("hold flags refused");
  }
}

// 5: a new priority each time.
void BM_Priority(benchmark::State& state) {
  Cluster* c = queued_cluster(state);
  if (!c) return;
  Target t(*c);
  if (!t.ok()) return state.SkipWithError("no target step");
  int i = 0;
  for (auto _ : state) {
    if (prio_order(t.cm, t.sid, 1 + (i++ % 90)) != 1) return state.SkipWithError("priority refused");
  }
}

// 35: a minute more on the hard wall-clock limit, kModifyBatch times, then
// one answered priority order.
void BM_Modify(benchmark::State& state) {
  Cluster* c = queued_cluster(state);
  if (!c) return;
  constexpr long long kHard = 3600;
  Target t(*c, [](Step* s) {
    s->getStepVars().writeWallClockLimit().set(kHard, kHard / 2);
    s->getStepVars().writeOrigWallClockLimit().set(kHard, kHard / 2);
  });
  if (!t.ok()) return state.SkipWithError("no target step");
  auto* p = new CvModifyParms(CMD_FROM_CM);
  p->get_ref("bench");
  p->Steplist.insert(t.sid);
  p->addChange(WCLIMIT_ADD_MIN | MODIFY_EXTEND_HARD_WCLIMIT, Element::allocate_int64(1));
  for (auto _ : state) {
    for (int k = 0; k < kModifyBatch; ++k)
      if (!t.cm.modify(p)) return state.SkipWithError("modification not sent");
    if (prio_order(t.cm, t.sid, 7) != 1) return state.SkipWithError("priority refused");
  }
  p->rel_ref("bench");
  // Every modification was applied before the priority order's answer.
  long long want = kHard + static_cast<long long>(state.iterations()) * kModifyBatch * 60;
  long long got = hard_limit(*c, t.job);
  if (got != want) {
    fprintf(stderr, "JobControlBench: hard limit %lld, %lld expected\n", got, want);
    return state.SkipWithError("the modifications were not all applied");
  }
  state.counters["per_modify"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kModifyBatch),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 205 on one vacated step: a fresh one-step job each time (its submission
// is not timed), since the idled step cannot be idled again.
void BM_IdleStep(benchmark::State& state) {
  Cluster* c = queued_cluster(state);
  if (!c) return;
  ScheddClient api(c->port);
  if (!api.ok()) return state.SkipWithError("no connection");
  for (auto _ : state) {
    state.PauseTiming();
    std::string job = c->submit(1, Step::STATE_VACATED);
    state.ResumeTiming();
    if (job.empty()) return state.SkipWithError("job refused");
    if (idle_order(api, job + ".0") != 1) return state.SkipWithError("idle refused");
  }
}

// 205 on a whole job of state.range(1) vacated steps, with the queue held
// at state.range(0) steps or more.
void BM_IdleJob(benchmark::State& state) {
  Cluster* c = queued_cluster(state);
  if (!c) return;
  ScheddClient api(c->port);
  if (!api.ok()) return state.SkipWithError("no connection");
  int n = static_cast<int>(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    std::string job = c->submit(n, Step::STATE_VACATED);
    state.ResumeTiming();
    if (job.empty()) return state.SkipWithError("job refused");
    if (idle_order(api, job) != 1) return state.SkipWithError("idle refused");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The small queue first, then the large one: the queue only grows.
BENCHMARK(BM_HoldFlags)->Arg(1000)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Priority)->Arg(1000)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Modify)->Arg(1000)->Iterations(20)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleStep)->Arg(1000)->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HoldFlags)->Arg(100000)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Priority)->Arg(100000)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Modify)->Arg(100000)->Iterations(20)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleStep)->Arg(100000)->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleJob)->Args({100000, 1})->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleJob)->Args({100000, 100})->Iterations(50)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleJob)->Args({100000, 1000})->Iterations(10)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
