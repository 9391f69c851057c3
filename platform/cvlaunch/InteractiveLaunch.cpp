/*
 * Runs an interactive job from submission to completion. The job command file is parsed, a notice
 * listener is opened and its port is put in the job, which then goes to the local scheduling
 * daemon. The code waits for the notice that the step is running, takes the hosts from it and lets
 * runParallelMaster start the command there. A second connection then reports the completion. The
 * job id ties these stages together: it selects the notices and names the job to complete.
 */
#include "InteractiveLaunch.h"

#include <fcntl.h>
#include <sys/stat.h>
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
#include "submit/SubmitClient.h"
#include "submit/cvparse.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/CvError.h"
#include "util/Ref.h"

namespace {

const char kName[] = "cvlaunch";
// This machine's scheduling daemon listens on every address of its machine.
const char kLocalHost[] = "127.0.0.1";
constexpr int kTimeoutMs = 60000;

// Owns the descriptors and closes them on every return path. They are opened before a job id is
// requested, so an unreadable executable fails without anything having been submitted.
struct Files {
  std::vector<FileDesc*> executables;
  FileDesc* jcf = nullptr;
  ~Files() {
    for (FileDesc* f : executables) delete f;
    delete jcf;
  }
};

// A state not listed here, including one added to Step later, makes the caller go on waiting.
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

// Returns the exit status, so a caller can report and leave in one statement.
int fail(FILE* err, const std::string& why) {
  fprintf(err, "%s: %s\n", kName, why.c_str());
  return 1;
}

}  // namespace

int runInteractive(const InteractiveRun& run) {
  Thread::initialize();
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return fail(run.err, std::string("cannot read the working directory: ") + strerror(errno));
  Job* parsed = nullptr;
  CvError* e = nullptr;
  if (cvparseM(run.job_file.c_str(), &parsed, nullptr, nullptr, CV_PROTOCOL_VERSION, nullptr, 0, nullptr, nullptr,
               &e, 0, cwd, nullptr, 0) != 0 ||
      cvparseV(parsed, nullptr, &e, 0) != 0) {
    std::string why = e ? e->message().c_str() : "the job command file cannot be parsed";
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    delete e;
    // cvparseV can fail after cvparseM has set parsed, and no Ref holds the job yet, so its
    // reference is released by hand.
    if (parsed) parsed->rel_ref(__PRETTY_FUNCTION__);
    return fail(run.err, why);
  }
  auto job = Ref<Job>::adopt(parsed, "runInteractive");

  if (!read_command_configuration(kName, run.err)) return 1;
  // The scheduling daemon's notices come over this machine's address, from
  // a machine of the cluster: the daemons' own test of a cluster machine.
  PeerIdentity::setMachineCheck(configured_machine_check);
  // Opened before the submission because the job carries its port, and a notice may come as soon
  // as the job is queued.
  StepNoticeListener notices;
  std::string why;
  if (!notices.open(why)) return fail(run.err, why);
  job->stepType(Job::INTERACTIVE);
  job->submitHost(string(local_host_name().c_str()));
  job->apiPort(notices.port());

  Files files;
  const Vector<string>& exes = job->executables();
  for (int i = 0; i < exes.size(); ++i) {
    const char* path = const_cast<Vector<string>&>(exes)[i].c_str();
    FileDesc* f = FileDesc::open(path, O_RDONLY);
    if (!f) return fail(run.err, std::string("cannot read the executable ") + path + ": " + strerror(errno));
    files.executables.push_back(f);
    struct stat st;
    if (fstat(f->fd(), &st) != 0 || !S_ISREG(st.st_mode))
      return fail(run.err, std::string("the executable ") + path + " is not a regular file");
  }
  files.jcf = FileDesc::open(run.job_file.c_str(), O_RDONLY);
  if (!files.jcf)
    return fail(run.err, "cannot read the job command file " + run.job_file + ": " + strerror(errno));

  int schedd_port = CvConfig::this_cluster->get_schedd_stream_port();
  std::string id;
  {
    SubmitClient client;
    std::string host;
    int number = -1;
    if (!client.connect(kLocalHost, schedd_port, kTimeoutMs) || !client.getJobid(host, number))
      return fail(run.err, client.error());
    // The id must be in the job before it is sent; the copy in id also serves the messages and the
    // matching of notices below.
    JobCommandFile::assignId(job.get(), host, number);
    id = job->id().c_str();
    if (!client.sendJob(job.get(), files.executables, files.jcf)) {
      // Without an answer it is unknown whether the job was queued, so the message names the id
      // for the user to look up.
      if (client.unanswered())
        return fail(run.err, client.error() + "; check with \"cvrqueue " + id + "\" whether job " + id +
                                 " is queued");
      return fail(run.err, client.error());
    }
    client.close();
  }
  fprintf(run.out, "%s\n", id.c_str());
  // Shows the id while the job is still waiting, even when the output is a pipe and would stay
  // buffered.
  fflush(run.out);

  StepNotice notice;
  for (;;) {
    if (!notices.next(notice, -1, why)) return fail(run.err, why);
    // Notices for other jobs are skipped; for this one, a state that is neither running nor an end
    // keeps the loop waiting.
    if (notice.job_id != id) continue;
    if (notice.state == Step::STATE_RUNNING) break;
    if (ended_before_running(notice.state))
      return fail(run.err, "step " + notice.step_id + " ended before it ran");
  }

  int startd_port = task_start_startd_port();
  MasterRun master;
  master.nodes = notice.nodes;
  master.command = run.command;
  master.self = run.self;
  master.out = run.out;
  master.err = run.err;
  // The start function refers to this string instead of copying it, so it must live until
  // runParallelMaster has returned.
  const std::string step_id = notice.step_id;
  master.start = [startd_port, &step_id](const std::string& host, const std::string& command) {
    return cv_start_parallel_tasks_at(host.c_str(), startd_port, step_id.c_str(), command.c_str());
  };
  // The result is kept rather than returned at once, because the job still has to be completed
  // when the command failed or no host was named.
  int rc = master.nodes.empty() ? fail(run.err, "step " + step_id + " names no hosts") : runParallelMaster(master);

  SubmitClient done;
  int answer = -1;
  if (!done.connect(kLocalHost, schedd_port, kTimeoutMs) ||
      !done.completeJob(id, static_cast<int>(job->queueDate()), answer)) {
    fail(run.err, done.error());
    return 1;
  }
  done.close();
  // A nonzero answer is reported but leaves the command's status as the result, whereas a
  // completion that could not be delivered turns it into 1.
  if (answer != 0) fprintf(run.err, "%s: the scheduling daemon answered %d to the completion of job %s\n", kName,
                           answer, id.c_str());
  return rc;
}
