// The accounting merge: cvracctmrg's AcctMrgCommand fetching the job
// history of 1, 4 and 16 hosts, each holding 10,000 history records, into
// one global history file. The hosts are stand-in scheduling daemons in
// this process (lib/api/common/testing/HistoryServerStub.h), one per
// loopback address 127.0.0.N, all on one port; they keep their files, so
// every iteration moves the same bytes. Each record is one real job history
// record (a one-step job routed by JobHistoryFile), repeated.
//
// Figures: time per merge, bytes/s over all hosts (bytes_per_second) and
// the bytes moved per merge (bytes); the merge is linear in the total when
// bytes_per_second stays level from 1 to 16 hosts.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "api/common/AcctMrgCommand.h"
#include "api/common/testing/HistoryServerStub.h"
#include "config/CvMasterConfig.h"
#include "history/JobHistoryFile.h"
#include "job/Job.h"
#include "job/tests/JobTestSupport.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

constexpr int kRecords = 10000;

// A history file of kRecords records; its path, empty on failure.
std::string make_history(const TempDir& dir) {
  std::string one = dir.file("one-record");
  {
    std::atomic<int> flags{HistoryFile::A_ON};
    JobHistoryFile history(string(one.c_str()), flags);
    Ref<Job> job(jobtest::make_job(1, 1, 1), "bench");
    Job::cursor_t c = nullptr;
    if (history.append(job->getFirstJobStep(c)) != 1) return std::string();
  }
  std::string record = read_file(one);
  std::string all;
  all.reserve(record.size() * kRecords);
  for (int i = 0; i < kRecords; ++i) all += record;
  std::string path = dir.file("history");
  write_file(path, all);
  return path;
}

void BM_AcctMrg(benchmark::State& state) {
  Thread::initialize();
  const int hosts = static_cast<int>(state.range(0));
  TempDir dir("acctmrgbench");
  mkdir(dir.file("global").c_str(), 0700);
  write_file(dir.file("cluster.cfg"), "CORVA_ADMIN = root\n");
  write_file(dir.file("Corva.cfg"), "CorvaConfig = " + dir.file("cluster.cfg") + "\n");
  setenv(CvMasterConfig::kPathVariable, dir.file("Corva.cfg").c_str(), 1);
  std::string history = make_history(dir);
  if (history.empty()) {
    state.SkipWithError("no history record could be written");
    return;
  }
  std::vector<std::unique_ptr<HistoryServerStub>> stubs;
  int port = 0;
  for (int i = 0; i < hosts; ++i) {
    auto s = std::make_unique<HistoryServerStub>();
    s->file = history;
    s->empty_on_ack = false;
    std::string address = "127.0.0." + std::to_string(i + 2);
    if (!s->start(address.c_str(), port)) {
      state.SkipWithError("a stand-in daemon could not listen");
      return;
    }
    port = s->port();
    stubs.push_back(std::move(s));
  }
  AcctMrgCommand merge(string("cvracctmrg"), false);
  merge.setDirectory(string(dir.file("global").c_str()));
  merge.setPort(port);
  merge.retry_max = 1;
  int64_t bytes = 0;
  int failed = 0;
  for (auto _ : state) {
    merge.buildFileName();
    for (int i = 0; i < hosts; ++i) {
      std::string address = "127.0.0." + std::to_string(i + 2);
      if (merge.sendTransaction(CV_SCHEDD, string(address.c_str())) == 1)
        bytes += static_cast<int64_t>(merge.bytesXfer);
      else
        ++failed;
    }
    state.PauseTiming();
    unlink(merge.historyFile.c_str());
    state.ResumeTiming();
  }
  for (auto& s : stubs) s->stop();
  unsetenv(CvMasterConfig::kPathVariable);
  if (failed) state.SkipWithError("a transfer failed");
  state.SetBytesProcessed(bytes);
  state.counters["hosts"] = hosts;
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_AcctMrg)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
