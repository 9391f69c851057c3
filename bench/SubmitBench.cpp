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

#include "fwork/tests/MungeFixture.h"
#include "tests/system/common/ManagerPeer.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/common/ScheddProgram.h"
#include "thread/Thread.h"
#include "util/testing/TempDir.h"

namespace {

// The cluster, made once for the whole run.
struct Cluster {
  Cluster() {
    Thread::initialize();
    std::string why;
    if (!munge.start(&why)) {
      fprintf(stderr, "SubmitBench: munged: %s\n", why.c_str());
      return;
    }
    int cm_port = cm.start(), rm_port = rm.start();
    port = free_port();
    write_file(dir.file("Corva.cfg"), "CorvaConfig = " + dir.file("cluster.cfg") + "\n");
    write_file(dir.file("cluster.cfg"),
               "SCHEDD_STREAM_PORT = " + std::to_string(port) + "\nSCHEDD_STATUS_PORT = " +
                   std::to_string(free_port()) + "\nCENTRAL_MANAGER_LIST = 127.0.0.1\nCENTRAL_MANAGER_STREAM_PORT = " +
                   std::to_string(cm_port) + "\nRESOURCE_MANAGER_LIST = 127.0.0.1\nRESOURCE_MANAGER_STREAM_PORT = " +
                   std::to_string(rm_port) + "\nMASTER_STREAM_PORT = 0\nSCHEDD_INTERVAL = 600\nSPOOL = " +
                   dir.file("spool") + "\nSCHEDD_LOG = " + dir.file("schedd.log") + "\n");
    write_file(dir.file("job.cmd"), "#!/bin/sh\necho hello\n");
    pid = fork();
    if (pid == 0) {
      setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
      execl(CVR_SCHEDD_BIN, "Corva_schedd", "-f", "-c", dir.path().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && !ready; ++i) {
      ScheddClient c(port);
      ready = c.ok();
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Cluster() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      wait_child(pid, nullptr, 30000);
    }
  }
  MungeDaemon munge;
  TempDir dir{"submitbench"};
  ManagerPeer cm{ManagerPeer::kCentralManager};
  ManagerPeer rm{ManagerPeer::kResourceManager};
  int port = 0;
  pid_t pid = -1;
  bool ready = false;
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
