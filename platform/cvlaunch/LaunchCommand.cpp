#include "LaunchCommand.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "HostFile.h"
#include "InteractiveLaunch.h"
#include "LaunchArgs.h"
#include "MpichStart.h"
#include "NodePart.h"
#include "ParallelMaster.h"
#include "TaskPidsReport.h"
#include "api/common/ApiProcess.h"
#include "api/query/ParallelTaskApi.h"
#include "api/query/TaskStartExchange.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "net/LocalHost.h"
#include "util/String.h"

namespace {

volatile sig_atomic_t g_terminated = 0;

void on_sigterm(int) { g_terminated = 1; }

int usage_error(FILE* err, const std::string& why) {
  fprintf(err, "cvlaunch: %s\n%s", why.c_str(), launchUsage());
  return 2;
}

std::string env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

std::string own_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "cvlaunch";
  buf[n] = '\0';
  return buf;
}

std::string comm_directory() {
  std::string dir = env("CORVA_COMM_DIR");
  if (!dir.empty()) return dir;
  if (!CvConfig::this_cluster) {
    ApiProcess process;
    process.config();
  }
  return CvConfig::this_cluster ? std::string(CvConfig::this_cluster->get_string(CV_VarCommDirectory).c_str())
                                : std::string();
}

// 0 with the host file read; else the exit code.
int read_hosts(HostFile& hosts, FILE* err) {
  std::string path = env("CORVA_HOSTFILE");
  if (path.empty()) return usage_error(err, "CORVA_HOSTFILE is not set");
  std::string why;
  if (!hosts.read(path, why)) {
    fprintf(err, "cvlaunch: the host file is not usable: %s\n", why.c_str());
    return 1;
  }
  return 0;
}

int mpich(const LaunchArgs& args, FILE* out, FILE* err) {
  HostFile hosts;
  if (int rc = read_hosts(hosts, err)) return rc;
  // The step's starter ends the manager with SIGTERM once every task has
  // ended; no restart, so that the wait sees it at once.
  struct sigaction sa = {};
  sa.sa_handler = on_sigterm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  MpichRun run;
  run.hosts = hosts.hosts();
  run.spawner = args.spawner;
  run.stdio = args.stdio;
  run.command = args.command;
  run.out = out;
  run.err = err;
  run.stopping = [] { return g_terminated != 0; };
  return runMpichStart(run);
}

int master(const LaunchArgs& args, const std::string& step_id, FILE* out, FILE* err) {
  HostFile hosts;
  if (int rc = read_hosts(hosts, err)) return rc;
  // Read once, before the nodes' threads start.
  int port = task_start_startd_port();
  if (port <= 0) {
    fprintf(err, "cvlaunch: no execution daemon port is configured\n");
    return 1;
  }
  MasterRun run;
  run.nodes = hosts.nodes();
  run.command = args.command;
  run.self = own_path();
  run.start = [port, &step_id](const std::string& host, const std::string& command) {
    return cv_start_parallel_tasks_at(host.c_str(), port, step_id.c_str(), command.c_str());
  };
  run.out = out;
  run.err = err;
  return runParallelMaster(run);
}

int node(const LaunchArgs& args, const std::string& step_id, FILE* err) {
  std::string dir = comm_directory();
  if (dir.empty()) return usage_error(err, "CORVA_COMM_DIR is not set and no communication directory is configured");
  NodeRun run;
  run.connection = 0;
  run.node_name = local_host_name().c_str();
  run.task_ids = args.task_ids;
  run.command = args.command;
  std::string pids_path = taskPidsPath(dir, step_id);
  run.report_pids = [pids_path](const std::vector<int>& pids, std::string& why) {
    return reportTaskPids(pids_path, pids, why);
  };
  return runNodePart(run);
}

}  // namespace

int launchMain(int argc, char** argv, FILE* out, FILE* err) {
  LaunchArgs args;
  std::string why;
  if (!parseLaunchArgs(argc, argv, args, why)) return usage_error(err, why);
  if (args.mode == LaunchMode::Interactive) {
    InteractiveRun run;
    run.job_file = args.job_file;
    run.command = args.command;
    run.self = own_path();
    run.out = out;
    run.err = err;
    return runInteractive(run);
  }
  std::string step_id = env("CORVA_STEP_ID");
  if (step_id.empty()) return usage_error(err, "CORVA_STEP_ID is not set");
  switch (args.mode) {
    case LaunchMode::Node:
      return node(args, step_id, err);
    case LaunchMode::Mpich:
      return mpich(args, out, err);
    case LaunchMode::Interactive:
      break;
    case LaunchMode::Master:
      break;
  }
  return master(args, step_id, out, err);
}
