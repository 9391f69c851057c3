// Job numbers, spool files, queries and the state notices to the central
// manager.
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "api/common/QueryParms.h"
#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/LocalHost.h"
#include "net/MachineQueue.h"
#include "job/Credential.h"
#include "job/JobStep.h"
#include "job/Step.h"
#include "JobStatusOutboundTransaction.h"
#include "JobSpoolFiles.h"
#include "JobSpoolWriter.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "QueryInboundTransaction.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "sdo/CvStream.h"
#include "spool/JobQueue.h"
#include "util/Debug.h"

namespace {
bool exists(const string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

string spool_file(const string& dir, const char* kind, int key, int index) {
  return string::format("%s/job%06d.%s.%d", dir.c_str(), key, kind, index);
}

// The filed jobs that take accepts, in tree order, each with a job reference
// for the caller. label names the caller in the lock and reference traces.
template <class Take>
std::vector<ScheddJob*> filed_jobs(KmDaemon& d, const char* label, Take take) {
  std::vector<ScheddJob*> jobs;
  d.lockScheddTree(label);
  BTreePath<ScheddJob, string>& tree = d.globalScheddJobTreePath;
  for (ScheddJob* sj = tree.locate_first(); sj; sj = tree.locate_next()) {
    if (!take(sj)) continue;
    sj->get_jobRef(label);
    jobs.push_back(sj);
  }
  d.unlockScheddTree(label);
  return jobs;
}

// Sends collected jobs, each under its read lock, then drops their
// references.
void send_jobs(CvStream& s, std::vector<ScheddJob*>& jobs, unsigned route_flag, TransAction* tx) {
  TransAction* previous = set_current_route_transaction(tx);
  for (ScheddJob* sj : jobs) {
    sj->ShareLock(__PRETTY_FUNCTION__);
    s.encode();
    s.routeFlag(route_flag);
    Element* e = sj->_job;
    if (e && s.route(e)) s.endofrecord(1);
    sj->UnLock(__PRETTY_FUNCTION__);
    sj->rel_jobRef(__PRETTY_FUNCTION__);
  }
  set_current_route_transaction(previous);
  jobs.clear();
}
}  // namespace

int KmDaemon::createCluster() {
  const char* fn = "KmDaemon::createCluster";
  if (!jobQueue) return -1;
  string host = local_host_name();
  lockScheddTree(fn);
  int id;
  // Each number in use is passed once: the counter only goes up.
  while ((id = jobQueue->getNextID()) >= 0) {
    string job_id = string::format("%s.%d", host.c_str(), id);
    ScheddJob* sj = doFindJob(job_id);
    if (sj) sj->rel_jobRef(fn);
    int stored = sj ? 1 : jobQueue->holds(id);
    if (stored < 0) {
      id = -1;
      break;
    }
    if (stored == 0) break;
    dprintfx(D_ALWAYS, "%s: job number %d is taken by a queued job; it is skipped.\n", fn, id);
  }
  unlockScheddTree(fn);
  return id;
}

int KmDaemon::terminateJob(Job* job, int write_history, int check_scheduler) {
  if (!job) return -1;
  const char* fn = "int KmDaemon::terminateJob(Job*, int, int)";
  dprintfx(D_TRANSACTION, "TERMINATE_JOB: Job %s is terminating.\n", job->id().c_str());
  // No credential proxy runs for a job here, so there is none to purge.
  if (write_history == 1) appendJobHistory(job);
  // Another scheduler's job stays: that scheduler ends it. A job without a
  // scheduler id is this scheduler's.
  if (check_scheduler && !isCorvaScheduled(job)) return 0;
  job->get_ref(fn);
  // Out of the tree first: the spool writer writes no job that has left it,
  // and one write in progress is over before the record goes.
  deleteJob(job);
  spool_writer->forget(job);
  int rc = jobQueue ? jobQueue->terminate(*job) : 0;
  job->rel_ref(fn);
  return rc;
}

void KmDaemon::clearSpoolDirectory(Job* job, int to_be_removed) {
  if (!job) return;
  const string& dir = spoolDirectory();
  int key = job->queueKey();
  Job::cursor_t c = nullptr;
  Step* first = job->getFirstJobStep(c);
  bool recurring = first && first->_recurring == 1;
  int i = 0;
  for (Step* s = first; s; s = job->getNextJobStep(c), ++i) {
    ScheddStep* ss = findStep(s->id(), __PRETTY_FUNCTION__);
    if (!ss) continue;
    string ckpt = spool_file(dir, "ckpt", key, i);
    if (recurring && !to_be_removed) {
      if (exists(ckpt)) {
        dprintfx(D_ALWAYS, "CLEAR_SPOOL: Step %s.%d removing checkpoint file %s.\n", job->id().c_str(), i,
                 ckpt.c_str());
        unlink(ckpt.c_str());
      }
    } else {
      s->executableLock(__PRETTY_FUNCTION__);
      if (exists(ckpt)) {
        dprintfx(D_ALWAYS, "CLEAR_SPOOL: Step %s.%d removing checkpoint file %s.\n", job->id().c_str(), i,
                 ckpt.c_str());
        unlink(ckpt.c_str());
      }
      string exe = spool_file(dir, "ickpt", key, i);
      if (exists(exe)) {
        dprintfx(D_FULLDEBUG, "CLEAR_SPOOL: Step %s.%d removing executable %s.\n", job->id().c_str(), i, exe.c_str());
        unlink(exe.c_str());
      }
      s->executableUnLock(__PRETTY_FUNCTION__);
    }
    ss->rel_stepRef(__PRETTY_FUNCTION__);
  }
  if (recurring && !to_be_removed) return;
  // Executables are numbered by the job's executable list, which may hold
  // more than one per step.
  for (int e = 0; e < job->executables().size(); ++e) {
    string exe = spool_file(dir, "ickpt", key, e);
    if (exists(exe)) unlink(exe.c_str());
  }
  string jcf = string::format("%s/job%06d.jcf", dir.c_str(), key);
  if (exists(jcf)) {
    dprintfx(D_FULLDEBUG, "CLEAR_SPOOL: Job %s removing user's JCF %s.\n", job->id().c_str(), jcf.c_str());
    unlink(jcf.c_str());
  }
}

int KmDaemon::removeJobFilesFromSpool() {
  const char* fn = "int KmDaemon::removeJobFilesFromSpool()";
  string pattern = spoolDirectory() + "/job*";
  glob_t g;
  int rc = glob(pattern.c_str(), 0, nullptr, &g);
  if (rc == GLOB_NOMATCH) {
    dprintfx(D_FULLDEBUG | 0x800000000ULL, "%s: No job files were found in the %s directory.\n", fn,
             spoolDirectory().c_str());
    return 0;
  }
  if (rc != 0) {
    dprintfx(D_ALWAYS, "%s: glob system call failed. glob_rc=%d\n", fn, rc);
    return -1;
  }
  std::set<int> live;
  UiList<Job>::cursor_t cur = nullptr;
  for (Job* j = spool_list.next(cur); j; j = spool_list.next(cur)) live.insert(j->queueKey());
  for (size_t i = 0; i < g.gl_pathc; ++i) {
    const char* path = g.gl_pathv[i];
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    // Only a job's own files: the spool keeps others whose names begin with
    // "job" too (the queue files of earlier versions).
    JobSpoolFiles::Name name;
    if (!JobSpoolFiles::parse(base, name)) continue;
    dprintfx(D_FULLDEBUG, "%s: Processing file %s \n", fn, path);
    // A file still being received when the daemon died is never finished.
    if (name.temporary) {
      dprintfx(D_ALWAYS, "%s: Found a job file whose transfer never finished, removing file %s.\n", fn, path);
    } else if (!live.count(name.key)) {
      dprintfx(D_ALWAYS, "%s: Found job file that isn't owned by a current job, removing file %s.\n", fn,
               path);
    } else {
      continue;
    }
    if (unlink(path) != 0)
      dprintfx(D_ALWAYS, "%s: Cannot remove file %s. errno = %d [%s]\n", fn, path, errno, strerror(errno));
  }
  globfree(&g);
  return 0;
}

void KmDaemon::queryAllCmd(CvStream& s, QueryInboundTransaction* tx) {
  std::vector<ScheddJob*> jobs = filed_jobs(*this, "KmDaemon::queryAllCmd", [](ScheddJob*) { return true; });
  send_jobs(s, jobs, make_route_flag(CV_XactSchedd, CV_XactCommand, QueryJobsCmd), tx);
  sendEndingInteger(s);
}

void KmDaemon::queryCmd(CvStream& s, QueryInboundTransaction* tx) {
  QueryParms* q = tx->qu_parms;
  std::vector<ScheddJob*> jobs = filed_jobs(*this, "KmDaemon::queryCmd", [q](ScheddJob* sj) {
    if (!(q->Flag & QUERY_USER)) return true;
    Credential* c = sj->_job ? sj->_job->credential() : nullptr;
    for (int i = 0; c && i < q->UserList.size(); ++i)
      if (q->UserList[i] == c->userName()) return true;
    return false;
  });
  send_jobs(s, jobs, make_route_flag(CV_XactSchedd, CV_XactCommand, QueryJobsCmd), tx);
  sendEndingInteger(s);
}

void KmDaemon::queryIdCmd(CvStream& s, QueryInboundTransaction* tx) {
  QueryParms* q = tx->qu_parms;
  unsigned flag = make_route_flag(CV_XactSchedd, CV_XactCommand, QueryJobsCmd);
  Vector<string> job_ids = q->JobList;
  std::vector<ScheddJob*> jobs;
  if (q->Flag & QUERY_JOBID) {
    dprintfx(D_TRANSACTION, "QUERY: Starting QUERY_JOBID.\n");
    lockScheddTree("KmDaemon::queryIdCmd");
    for (int i = 0; i < job_ids.size(); ++i) {
      dprintfx(D_TRANSACTION, "QUERY: Looking for jobid %s.\n", job_ids[i].c_str());
      if (ScheddJob* sj = doFindJob(job_ids[i])) {
        dprintfx(D_TRANSACTION, "QUERY: Found job %s.\n", job_ids[i].c_str());
        jobs.push_back(sj);
      }
    }
    unlockScheddTree("KmDaemon::queryIdCmd");
    send_jobs(s, jobs, flag, tx);
  }
  for (int i = 0; i < q->StepList.size(); ++i) tx->stepid_list.insert(q->StepList[i]);
  if (q->Flag & QUERY_STEPID) {
    q->Flag &= ~QUERY_JOBID;
    dprintfx(D_TRANSACTION, "QUERY: Starting QUERY_STEPID.\n");
    std::set<std::string> taken;
    for (int i = 0; i < job_ids.size(); ++i) taken.insert(job_ids[i].c_str());
    std::vector<string> wanted;
    for (int i = 0; i < q->StepList.size(); ++i) {
      std::string step = q->StepList[i].c_str();
      size_t dot = step.rfind('.');
      if (dot == std::string::npos) continue;
      std::string job = step.substr(0, dot);
      if (taken.insert(job).second) wanted.push_back(string(job.c_str()));
    }
    lockScheddTree("KmDaemon::queryIdCmd");
    for (string& id : wanted) {
      dprintfx(D_TRANSACTION, "QUERY: Looking for stepid %s.\n", id.c_str());
      if (ScheddJob* sj = doFindJob(id)) {
        dprintfx(D_TRANSACTION, "QUERY: Found job %s.\n", id.c_str());
        jobs.push_back(sj);
      }
    }
    unlockScheddTree("KmDaemon::queryIdCmd");
    send_jobs(s, jobs, flag, tx);
  }
  sendEndingInteger(s);
}

int KmDaemon::sendAllJobs(CvStream& s) {
  const char* fn = "int KmDaemon::sendAllJobs(CvStream&)";
  s.encode();
  std::vector<ScheddJob*> jobs =
      filed_jobs(*this, fn, [](ScheddJob* sj) { return sj->_job && sj->_job->schedulerId() == kCorvaSchedulerId; });
  int n = static_cast<int>(jobs.size());
  for (ScheddJob* sj : jobs) {
    sj->ShareLock(fn);
    s.routeFlag(make_route_flag(CV_XactSchedd, CV_XactCM, SendAllJobsCmd));
    Element* e = sj->_job;
    s.route(e);
    sj->UnLock(fn);
    sj->rel_jobRef(fn);
  }
  return n;
}

void KmDaemon::init_queues() {
  CvNetProcess::init_queues();
  string cm = managerQueues().centralManager();
  int port = CvConfig::this_cluster ? CvConfig::this_cluster->get_int(CV_VarCentralManagerStreamPort) : 0;
  if (cm.empty() || port <= 0) return;
  if (!negotiator_job_update_queue) {
    // The constructor's reference is the daemon's; the destructor drops it.
    negotiator_job_update_queue = new MachineQueue(cm.c_str(), port, SockStream, AfInet);
  } else {
    negotiator_job_update_queue->setQueueParameters(cm.c_str(), port, AfInet, SockStream);
  }
}

void KmDaemon::reset_cm_queues(const string& newcm) {
  CvNetProcess::reset_cm_queues(newcm);
  init_queues();
}

int KmDaemon::queueJobUpdateToNegotiator(OutboundTransAction* t) {
  if (negotiator_job_update_queue && !managerQueues().centralManager().empty())
    return negotiator_job_update_queue->enQueue(t) ? 1 : 0;
  dprintfx(D_CATALOG | D_ALWAYS, 29, 66,
           "%1$s: 2539-436 Cannot find central manager.\n\tUnable to queue command (%2$d) to central manager.\n",
           dprintf_command(), t ? t->command() : 0);
  dprintfx(D_CATALOG | D_ALWAYS, 29, 20, "%1$s: Verify configuration files and reconfigure this daemon.\n",
           dprintf_command());
  return 0;
}

void KmDaemon::doTellCM(OutboundTransAction* t, ScheddStep* ss, int state) {
  t->get_ref(__PRETTY_FUNCTION__);
  if (ss) {
    countLock("KmDaemon::doTellCM");
    if (state == Step::STATE_COMPLETED) ++totalJobsCompleted;
    if (state == Step::STATE_REJECTED) ++totalJobsRejected;
    if (state == Step::STATE_REMOVED) ++totalJobsRemoved;
    if (state == Step::STATE_VACATED) ++totalJobsVacated;
    countUnLock("KmDaemon::doTellCM");
    string name = (state == Step::STATE_RUNNING && t->command() == JobResumedCmd)
                      ? string("JOB_RESUMED")
                      : string(Step::stateName(static_cast<Step::state_code>(state)));
    time_t when = ss->step ? ss->step->dispatchTime() : 0;
    dprintfx(D_COMMAND_TRACE, "doTellCM: (%s)%s to CM\n", ss->ssid.c_str(), name.c_str());
    dprintfx(D_TRANSACTION, "doTellCM: Step %s (dispatched at %s) reports status (%s) to CM. # of machines = %d\n",
             ss->ssid.c_str(), when ? string::format("%ld", static_cast<long>(when)).c_str() : "UNKNOWN",
             name.c_str(), ss->step ? ss->step->machineCount() : 0);
  }
  queueJobUpdateToNegotiator(t);
  t->rel_ref(__PRETTY_FUNCTION__);
}

namespace {
bool from_corva(ScheddStep* ss, const char* fn) {
  Job* job = ss && ss->step ? ss->step->job() : nullptr;
  if (KmDaemon::isCorvaScheduled(job)) return true;
  dprintfx(D_FULLDEBUG, "%s: The step %s is not from Corva scheduler.\n", fn, ss ? ss->ssid.c_str() : "");
  return false;
}

int local_code(int state) {
  switch (state) {
    case Step::STATE_PENDING: return JobStartingCmd;
    case Step::STATE_RUNNING: return JobStartedCmd;
    case Step::STATE_COMPLETED: return JobCompletedCmd;
    case Step::STATE_REJECTED: return JobRejectedCmd;
    case Step::STATE_REMOVED: return JobRemovedCmd;
    case Step::STATE_VACATED: return JobVacatedCmd;
    case Step::STATE_PREEMPTED: return JobPreemptedCmd;
    default: return 0;
  }
}
}  // namespace

// Notices to other clusters' central managers need multicluster work, which
// this daemon does not do: with a cluster nothing is sent.
void KmDaemon::tellCM(ScheddStep* ss, int state, CvMCluster* cluster) {
  if (!from_corva(ss, "void KmDaemon::tellCM(ScheddStep*, Step::state_code, CvMCluster*)") || cluster) return;
  int code = local_code(state);
  if (!code) return;
  OutboundTransAction* t;
  if (state == Step::STATE_REJECTED) {
    string none;
    t = new CMRejectOutboundTransaction(ss, code, none);
  } else {
    t = new JobStatusOutboundTransaction(ss, code);
  }
  doTellCM(t, ss, state);
}

void KmDaemon::tellCM(ScheddStep* ss, int state, int previous) {
  if (!from_corva(ss, "void KmDaemon::tellCM(ScheddStep*, Step::state_code, Step::state_code)")) return;
  if (state != Step::STATE_RUNNING) {
    dprintfx(D_ALWAYS,
             "tellCM: ERROR JobResumedCmd/JobStartedCmd not sent. State parameter for step %s was not STATE_RUNNING.\n",
             ss->ssid.c_str());
    return;
  }
  int code = previous == Step::STATE_RESUME_PENDING ? JobResumedCmd : JobStartedCmd;
  doTellCM(new JobStatusOutboundTransaction(ss, code), ss, Step::STATE_RUNNING);
}

void KmDaemon::tellCM(ScheddStep* ss, int state, int completion_code, CvMCluster* cluster) {
  if (!from_corva(ss, "void KmDaemon::tellCM(ScheddStep*, Step::state_code, int, CvMCluster*)") || cluster) return;
  if (state != Step::STATE_COMPLETED) {
    dprintfx(D_ALWAYS,
             "tellCM: ERROR JobCompleteCmd not sent. State parameter for step %s was not STATE_COMPLETED.\n",
             ss->ssid.c_str());
    return;
  }
  doTellCM(new CMCompletionOutboundTransaction(ss, JobCompletedCmd, completion_code), ss, Step::STATE_COMPLETED);
}

void KmDaemon::tellCM(ScheddStep* ss, int state, string& machine, CvMCluster* cluster) {
  if (!from_corva(ss, "void KmDaemon::tellCM(ScheddStep*, Step::state_code, string&, CvMCluster*)") || cluster)
    return;
  if (state != Step::STATE_REJECTED) {
    dprintfx(D_ALWAYS,
             "tellCM: ERROR JobRejectedCmd not sent. State parameter for step %s was not STATE_REJECTED.\n",
             ss->ssid.c_str());
    return;
  }
  doTellCM(new CMRejectOutboundTransaction(ss, JobRejectedCmd, machine), ss, Step::STATE_REJECTED);
}
