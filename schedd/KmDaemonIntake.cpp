// Job numbers, spool files, queries and the net process's queue hooks (the
// notices to the central manager are CentralManagerNotices').
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "api/common/QueryParms.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/LocalHost.h"
#include "job/Credential.h"
#include "job/ExecutableLockGuard.h"
#include "job/JobStep.h"
#include "job/Step.h"
#include "JobSpoolFiles.h"
#include "JobSpoolWriter.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "QueryInboundTransaction.h"
#include "ScheddJob.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "sdo/CvStream.h"
#include "spool/JobQueue.h"
#include "util/Debug.h"
#include "ScheddLockGuards.h"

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
  ScheddTreeGuard treeLock(d, TracedLock::WRITE, label);
  BTreePath<ScheddJob, string>& tree = d.globalScheddJobTreePath;
  for (ScheddJob* sj = tree.locate_first(); sj; sj = tree.locate_next()) {
    if (!take(sj)) continue;
    sj->get_jobRef(label);
    jobs.push_back(sj);
  }
  return jobs;
}

// Sends collected jobs, each under its read lock, then drops their
// references.
void send_jobs(CvStream& s, std::vector<ScheddJob*>& jobs, unsigned route_flag, TransAction* tx) {
  TransAction* previous = set_current_route_transaction(tx);
  for (ScheddJob* sj : jobs) {
    JobLockGuard jobHold(sj, TracedLock::READ, __PRETTY_FUNCTION__);
    s.encode();
    s.routeFlag(route_flag);
    Element* e = sj->_job;
    if (e && s.route(e)) s.endofrecord(1);
    jobHold.release();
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
  ScheddTreeGuard treeLock(*this, TracedLock::WRITE, fn);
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
  // The files are the job's, by position: a job already out of the trees
  // (a deleted one) has them removed as well.
  for (Step* s = first; s; s = job->getNextJobStep(c), ++i) {
    string ckpt = spool_file(dir, "ckpt", key, i);
    if (recurring && !to_be_removed) {
      if (exists(ckpt)) {
        dprintfx(D_ALWAYS, "CLEAR_SPOOL: Step %s.%d removing checkpoint file %s.\n", job->id().c_str(), i,
                 ckpt.c_str());
        unlink(ckpt.c_str());
      }
    } else {
      ExecutableLockGuard executableHold(*s, TracedLock::WRITE, __PRETTY_FUNCTION__);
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
    }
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
    ScheddTreeGuard treeLock(*this, TracedLock::WRITE, "KmDaemon::queryIdCmd");
    for (int i = 0; i < job_ids.size(); ++i) {
      dprintfx(D_TRANSACTION, "QUERY: Looking for jobid %s.\n", job_ids[i].c_str());
      if (ScheddJob* sj = doFindJob(job_ids[i])) {
        dprintfx(D_TRANSACTION, "QUERY: Found job %s.\n", job_ids[i].c_str());
        jobs.push_back(sj);
      }
    }
    treeLock.release();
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
    ScheddTreeGuard treeLock2(*this, TracedLock::WRITE, "KmDaemon::queryIdCmd");
    for (string& id : wanted) {
      dprintfx(D_TRANSACTION, "QUERY: Looking for stepid %s.\n", id.c_str());
      if (ScheddJob* sj = doFindJob(id)) {
        dprintfx(D_TRANSACTION, "QUERY: Found job %s.\n", id.c_str());
        jobs.push_back(sj);
      }
    }
    treeLock2.release();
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
    JobLockGuard jobHold(sj, TracedLock::READ, fn);
    s.routeFlag(make_route_flag(CV_XactSchedd, CV_XactCM, SendAllJobsCmd));
    Element* e = sj->_job;
    s.route(e);
    jobHold.release();
    sj->rel_jobRef(fn);
  }
  return n;
}

void KmDaemon::init_queues() {
  CvNetProcess::init_queues();
  cm_notices_.configureQueue();
}

void KmDaemon::reset_cm_queues(const string& newcm) {
  CvNetProcess::reset_cm_queues(newcm);
  init_queues();
}
