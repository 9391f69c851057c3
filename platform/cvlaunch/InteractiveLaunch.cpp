#include "InteractiveLaunch.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "ParallelMaster.h"
#include "StepNotices.h"
#include "api/query/ParallelTaskApi.h"
#include "api/query/TaskStartExchange.h"
#include "config/CommandConfiguration.h"
#include "config/ConfiguredMachineCheck.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "job/Job.h"
#include "job/Step.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "submit/JobCommandFile.h"
#include "submit/PreparedSubmission.h"
#include "submit/SubmitClient.h"
#include "thread/Thread.h"

namespace {

const char kName[] = "cvlaunch";
constexpr const char* kLocalHost = PreparedSubmission::kLocalHost;
constexpr int kTimeoutMs = PreparedSubmission::kTimeoutMs;

bool ended_before_running(int state) {
  switch (state) {
    case Step::STATE_COMPLETED:
    case Step::STATE_REJECTED:
    case Step::STATE_REMOVED:
    case Step::STATE_VACATED:
    case Step::STATE_CANCELED:
    case Step::STATE_NOTRUN:
    case Step::STATE_TERMINATED:
    case Step::STATE_SUBMISSION_ERR:
      return true;
    default:
      return false;
  }
}

int fail(FILE* err, const std::string& why) {
  fprintf(err, "%s: %s\n", kName, why.c_str());
  return 1;
}

}  // namespace

int runInteractive(const InteractiveRun& run) {
  Thread::initialize();
  PreparedSubmission submission;
  if (!submission.prepare(run.job_file.c_str())) return fail(run.err, submission.why());
  Job* job = submission.job();

  if (!read_command_configuration(kName, run.err)) return 1;
  // Known before the job is submitted: without it no node could be asked.
  int startd_port = task_start_startd_port();
  if (startd_port <= 0) return fail(run.err, "no execution daemon port is configured");
  // The scheduling daemon's notices come over this machine's address, from
  // a machine of the cluster: the daemons' own test of a cluster machine.
  PeerIdentity::setMachineCheck(configured_machine_check);
  StepNoticeListener notices;
  std::string why;
  if (!notices.open(why)) return fail(run.err, why);
  job->stepType(Job::INTERACTIVE);
  job->submitHost(string(local_host_name().c_str()));
  job->apiPort(notices.port());


  int schedd_port = CvConfig::this_cluster->get_schedd_stream_port();
  std::string id;
  {
    SubmitClient client;
    std::string host;
    int number = -1;
    if (!client.connect(kLocalHost, schedd_port, kTimeoutMs) || !client.getJobid(host, number))
      return fail(run.err, client.error());
    JobCommandFile::assignId(job, host, number);
    id = job->id().c_str();
    if (!client.sendJob(job, submission.executables(), submission.jobFile())) {
      if (client.unanswered())
        return fail(run.err, client.error() + "; check with \"cvrqueue " + id + "\" whether job " + id +
                                 " is queued");
      return fail(run.err, client.error());
    }
    client.close();
  }
  fprintf(run.out, "%s\n", id.c_str());
  fflush(run.out);

  StepNotice notice;
  for (;;) {
    if (!notices.next(notice, -1, why)) return fail(run.err, why);
    if (notice.job_id != id) continue;
    if (notice.state == Step::STATE_RUNNING) break;
    if (ended_before_running(notice.state))
      return fail(run.err, "step " + notice.step_id + " ended before it ran");
  }

  MasterRun master;
  master.nodes = notice.nodes;
  master.command = run.command;
  master.self = run.self;
  master.out = run.out;
  master.err = run.err;
  const std::string step_id = notice.step_id;
  master.start = [startd_port, &step_id](const std::string& host, const std::string& command) {
    return cv_start_parallel_tasks_at(host.c_str(), startd_port, step_id.c_str(), command.c_str());
  };
  int rc = master.nodes.empty() ? fail(run.err, "step " + step_id + " names no hosts") : runParallelMaster(master);

  SubmitClient done;
  int answer = -1;
  if (!done.connect(kLocalHost, schedd_port, kTimeoutMs) ||
      !done.completeJob(id, static_cast<int>(job->queueDate()), answer)) {
    fail(run.err, done.error());
    return 1;
  }
  done.close();
  if (answer != 0)
    return fail(run.err, "the scheduling daemon answered " + std::to_string(answer) + " to the completion of job " +
                             id);
  return rc;
}
