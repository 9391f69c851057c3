// The execution daemon's restart: the daemon program is started over an
// execute directory holding N status files of running steps whose starters
// are gone, and the time is taken from its start until every step has been
// pinged or recovered, that is until the scheduling daemon (played in this
// process) has had a report of each. For 10, 100 and 1,000 status files.
//
// Two starters: "no_program" names a starter program that does not exist
// (each recovery fails at once and the daemon ends the step as vacated:
// the daemon's own cost per step: rebuild, ping, recovery attempt,
// report); "stand_in" is a script that exits at once (each recovery spawns
// a process whose exit ends the step). The restart should grow linearly
// with the status files: the figure to read is "per_step_ms", which should
// stay flat. "rebuild_ms" is the daemon's own part, from its first log
// line until it listens (it listens once every step was pinged or
// recovered; the reports may still be on their way). Nothing is asserted.
//
// Runs as root (the daemon switches users); without root, or without a
// MUNGE daemon, the benchmark says why and skips.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "fwork/tests/MungeFixture.h"
#include "net/LocalHost.h"
#include "sdo/ProtocolVersion.h"
#include "spool/StatusFile.h"
#include "tests/system/startd/StartdFixture.h"
#include "thread/Thread.h"
#include "util/testing/Eventually.h"
#include "util/testing/ProcessTree.h"
#include "util/testing/TempDir.h"

namespace {
using namespace startd_test;

// A status file as the daemon writes it for a running serial step of
// this machine, with a starter pid that no process has.
bool write_status_file(const std::string& execute, const std::string& sid, int key) {
  std::string path = execute + "/job_status." + sid;
  write_file(path, "");
  StatusFile f(StatusFile::by_path, string(path.c_str()));
  const int ok = StatusFile::STATUS_FILE_OK;
  bool good = f.save(StatusFile::STATE, static_cast<int>(Status::STATE_RUNNING)) == ok &&
              f.save(StatusFile::CLASS_NAME, string("batch")) == ok &&
              f.save(StatusFile::SCHEDD_HOST, local_host_name()) == ok &&
              f.save(StatusFile::PARENT_NODE_NAME, string("")) == ok &&
              f.save(StatusFile::USERID, 65534) == ok &&
              f.save(StatusFile::STEP_SOFT_CPU_LIMIT, static_cast<int64_t>(-1)) == ok &&
              f.save(StatusFile::STEP_HARD_CPU_LIMIT, static_cast<int64_t>(-1)) == ok &&
              f.save(StatusFile::STARTER_PID, 0x3ffffff0 - key) == ok &&
              f.save(StatusFile::TASKCOUNT, 1) == ok && f.save(StatusFile::JOB_KEY, key) == ok &&
              f.save(StatusFile::DISPATCH_TIME, static_cast<int64_t>(1700000000 + key)) == ok &&
              f.save(StatusFile::CHECKPOINTING, 0) == ok && f.save(StatusFile::CKPT_START_TIME, 0) == ok &&
              f.save(StatusFile::CKPT_END_TIME, 0) == ok && f.save(StatusFile::CKPT_RETURN_CODE, 0) == ok &&
              f.save(StatusFile::OLDEST_CV_VERSION, CV_PROTOCOL_VERSION) == ok &&
              f.save(StatusFile::CHILDREN_LIST, string("")) == ok;
  return good;
}

// The seconds of the day of a log line's time stamp ("MM/DD/YYYY
// HH:MM:SS.mmm ..."), -1 when the line has none.
double stamp(const std::string& line) {
  int h = 0, m = 0, s = 0, ms = 0;
  if (sscanf(line.c_str(), "%*d/%*d/%*d %d:%d:%d.%d", &h, &m, &s, &ms) != 4) return -1;
  return h * 3600.0 + m * 60.0 + s + ms / 1000.0;
}

// The seconds from the daemon's first log line to its "listening" line,
// which it writes once every status file has been rebuilt and every step
// pinged or recovered; -1 without them.
double rebuild_seconds(const std::string& log) {
  std::string text = read_file(log);
  size_t at = text.find("listening on port");
  if (at == std::string::npos) return -1;
  size_t line = text.rfind('\n', at);
  double first = stamp(text), listening = stamp(text.substr(line == std::string::npos ? 0 : line + 1));
  return first < 0 || listening < first ? -1 : listening - first;
}

// One restart over n status files; the seconds until every step was
// reported (and in rebuild those until the daemon listened), or a negative
// value when the daemon did not get there.
double restart_seconds(int n, bool stand_in, double& rebuild, std::string& why) {
  TempDir dir("startdrestart");
  ScheddPeer schedd;
  int schedd_port = schedd.start();
  if (schedd_port <= 0) {
    why = "the scheduling daemon's stand-in cannot listen";
    return -1;
  }
  std::string execute = dir.file("execute");
  mkdir(execute.c_str(), 0755);
  std::string host = local_host_name().c_str();
  for (int k = 1; k <= n; ++k)
    if (!write_status_file(execute, host + "." + std::to_string(k) + ".0", k)) {
      why = "cannot write the status files";
      return -1;
    }
  write_file(dir.file("starter.sh"), "#!/bin/sh\nexit 0\n");
  chmod(dir.file("starter.sh").c_str(), 0755);
  write_file(dir.file("Corva.cfg"), "CorvaConfig = " + dir.file("cluster.cfg") + "\n");
  write_file(dir.file("cluster.cfg"),
             "STARTD_STREAM_PORT = " + std::to_string(free_port()) + "\nSTARTD_DGRAM_PORT = " +
                 std::to_string(free_port()) + "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd_port) +
                 "\nEXECUTE = " + execute + "\nSTARTD_LOG = " + dir.file("startd.log") +
                 "\nRELEASEDIR = " + dir.path() + "\nCOMM = " + dir.path() +
                 "\nSTARTER = " + (stand_in ? dir.file("starter.sh") : dir.file("no-such-starter")) +
                 "\n[class batch]\npriority = 10\n");

  auto began = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
    FILE* err = freopen(dir.file("startd.err").c_str(), "w", stderr);
    FILE* out = freopen(dir.file("startd.out").c_str(), "w", stdout);
    (void)err;
    (void)out;
    execl(CVR_STARTD_BIN, "Corva_startd", "-f", "-c", dir.path().c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool all = schedd.waitFor(
      [&](const std::vector<Report>& got) {
        std::set<std::string> steps;
        for (const Report& r : got) steps.insert(r.step_id);
        return static_cast<int>(steps.size()) >= n;
      },
      120000 + 200 * n);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // The last reports may arrive before the daemon has finished its
  // rebuild and listens.
  if (all) eventually([&] { return rebuild_seconds(dir.file("startd.log")) >= 0; }, 60000);
  kill_tree(pid);
  rebuild = rebuild_seconds(dir.file("startd.log"));
  if (!all) {
    why = "not every step was reported; the daemon's log is " + dir.file("startd.log");
    return -1;
  }
  return seconds;
}

void BM_StartdRestart(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("the execution daemon switches users: needs root");
    return;
  }
  Thread::initialize();
  MungeDaemon munge;
  std::string why;
  if (!munge.start(&why)) {
    state.SkipWithError(("munged: " + why).c_str());
    return;
  }
  const int n = static_cast<int>(state.range(0));
  const bool stand_in = state.range(1) != 0;
  double total = 0, rebuilt = 0;
  for (auto _ : state) {
    double rebuild = -1;
    double s = restart_seconds(n, stand_in, rebuild, why);
    if (s < 0) {
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(s);
    total += s;
    rebuilt += rebuild;
  }
  state.SetLabel(stand_in ? "stand_in" : "no_program");
  state.counters["status_files"] = n;
  const double runs = static_cast<double>(state.iterations());
  state.counters["per_step_ms"] = 1000.0 * total / runs / n;
  state.counters["rebuild_ms"] = 1000.0 * rebuilt / runs;
}

}  // namespace

BENCHMARK(BM_StartdRestart)
    ->ArgsProduct({{10, 100, 1000}, {0, 1}})
    ->ArgNames({"files", "stand_in"})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
