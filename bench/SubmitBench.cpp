// Submission throughput of a running scheduling daemon: one-step jobs
// submitted over the submit conversation (a job number, the job, its
// executable and job command file), from one client and from 8 at once.
// Each job is durable in the spool when the daemon acknowledges it. The
// daemon runs on loopback with a private MUNGE daemon, its managers played
// in this process.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "ScheddBenchDaemon.h"
#include "fwork/tests/MungeFixture.h"
#include "tests/system/common/ManagerPeer.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/common/ScheddProgram.h"
#include "thread/Thread.h"
#include "util/testing/TempDir.h"

namespace {

// The cluster, made once for the whole run.
struct Cluster : ScheddBenchDaemon {
  Cluster() : ScheddBenchDaemon("SubmitBench", 600) {}
};

Cluster& cluster() {
  static Cluster c;
  return c;
}

void BM_Submit(benchmark::State& state) {
  Cluster& c = cluster();
  if (!c.ready) {
    state.SkipWithError("the scheduling daemon did not start");
    return;
  }
  ScheddClient client(c.port);
  std::string jcf = c.dir.file("job.cmd");
  for (auto _ : state) {
    std::string host;
    int number = -1;
    if (!client.jobId(host, number) || number < 0) {
      fprintf(stderr, "%s\n", read_file(c.dir.file("schedd.log")).c_str());
      state.SkipWithError("no job number");
      break;
    }
    // Root speaks for the owner, a plain user: no job runs as root.
    Job* j = submit_job(host, number, "nobody", account_uid("nobody"), {jcf});
    int ack = client.submit(j, {jcf}, jcf);
    j->rel_ref("submit_job");
    if (ack != 1) {
      state.SkipWithError("job refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Submit)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Submit)->Threads(8)->Iterations(125)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
