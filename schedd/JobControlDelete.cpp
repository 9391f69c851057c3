// Job control: the deletion of a whole job (DeleteJobCmd) and the container
// rule of the terminate and signal request.
#include "JobControl.h"

#include <vector>

#include "api/common/TerminateType.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "net/PeerIdentity.h"
#include "AdminCommandFilter.h"
#include "JobSpoolWriter.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddJob.h"
#include "ScheddLockGuards.h"
#include "ScheddStep.h"
#include "spool/JobQueue.h"
#include "util/Debug.h"

namespace {
constexpr char kDeleteFn[] = "int JobControl::deleteJob(const string&, const PeerIdentity*, bool, const string&)";

// The id and state name of the job's first running-like step, or false
// when it has none. The job's step records are collected under the shared
// tree lock and each is read under its own read lock once the tree lock is
// given back: a step lock is never taken under the tree lock, because a
// step's holder may be waiting for the tree.
bool first_running_like(KmDaemon& d, Job* job, string& sid, string& state) {
  std::vector<ScheddStep*> steps;
  {
    ScheddTreeGuard look(d, TracedLock::READ, kDeleteFn);
    Job::cursor_t c = nullptr;
    for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c))
      if (ScheddStep* ss = d.doFindStep(s->id(), kDeleteFn)) steps.push_back(ss);
  }
  bool running = false;
  for (ScheddStep* ss : steps) {
    if (!running) {
      StepLockGuard hold(ss, TracedLock::READ, kDeleteFn);
      running = ss->step && Step::isRunningLike(ss->step->state());
      if (running) {
        sid = ss->step->id();
        state = Step::stateName(ss->step->state());
      }
    }
    ss->rel_stepRef(kDeleteFn);
  }
  return running;
}

string owner_of(Job* job) {
  return job && job->credential() ? job->credential()->userName() : string();
}
}  // namespace

JobControl::DeleteAnswer JobControl::deleteJob(const string& job_id, const PeerIdentity* who,
                                               bool from_resource_manager, const string& user) {
  string id = job_id;
  ScheddJob* sj = d_.findJob(id);
  Job* job = sj ? sj->_job : nullptr;
  if (!job) {
    dprintfx(D_ALWAYS, "%s: Job %s not found\n", kDeleteFn, job_id.c_str());
    if (sj) sj->rel_jobRef(kDeleteFn);
    return NOT_KNOWN;
  }
  // An administrator may delete any job. The resource manager relays the
  // user of its programming interface: that user must own the job, and a
  // request that names nobody deletes nothing. The relaying connection is
  // the resource manager's own account, which says nothing of the user's
  // rights, so it never counts as an administrator's.
  bool admin = !from_resource_manager && is_cluster_administrator(who);
  string owner = owner_of(job);
  if (!admin && !(from_resource_manager && user.length() > 0 && owner.length() > 0 && user == owner)) {
    string name = admin || from_resource_manager ? user : (who ? who->user : string());
    dprintfx(D_ALWAYS, "DELETE: User %s can not delete job %s\n", name.length() > 0 ? name.c_str() : "(none)",
             job_id.c_str());
    sj->rel_jobRef(kDeleteFn);
    return NOT_OWNER;
  }
  job->get_ref(kDeleteFn);
  string sid, state;
  // The look keeps the trees open to others; only the deletion itself
  // holds the tree lock exclusively.
  bool running = first_running_like(d_, job, sid, state);
  bool deleted = false;
  if (!running) {
    // The heartbeat ends before the tree lock is taken: the record may go
    // with the tree's reference, and its end waits for a beat in progress.
    sj->stopHeartbeat();
    ScheddTreeGuard del(d_, TracedLock::WRITE, kDeleteFn);
    d_.doDeleteJob(job);
    deleted = true;
  }
  sj->rel_jobRef(kDeleteFn);
  if (!deleted) {
    dprintfx(D_ALWAYS, "%s: Job %s not deleted because step %s in %s state\n'", kDeleteFn, job_id.c_str(),
             sid.c_str(), state.c_str());
    job->rel_ref(kDeleteFn);
    return STEP_RUNNING;
  }
  // Out of the trees: no order reaches the job any more, and nothing of it
  // is written again. Its record and files go with no lock held.
  if (d_.spool_writer) d_.spool_writer->forget(job);
  if (d_.jobQueue) d_.jobQueue->terminate(*job);
  d_.clearSpoolDirectory(job, 1);
  dprintfx(D_FULLDEBUG, "%s: Job %s removed\n", kDeleteFn, job_id.c_str());
  job->rel_ref(kDeleteFn);
  return DELETED;
}

bool JobControl::mayTerminateContainer(bool container, int type, bool as_admin, const string& requester,
                                       const string& step_id, string& why) {
  if (!container) return true;
  if (type != TERMINATE_BY_REMOVE) {
    why = string::format("TERMINATE: User %s can not vacate or send a signal to step %s because it is a container step",
                         requester.c_str(), step_id.c_str());
    return false;
  }
  if (!as_admin) {
    why = string::format("TERMINATE: User %s can not terminate step %s\nStep %s is container step which can not be "
                         "terminated by non-administrator",
                         requester.c_str(), step_id.c_str(), step_id.c_str());
    return false;
  }
  return true;
}
