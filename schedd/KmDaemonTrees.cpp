// The job and step trees: filing a job with its steps, the lookups the whole
// daemon uses, removal and the listings for the log.
#include "api/common/DeleteJobRmEvent.h"
#include "api/common/SchedulerRegistrationManager.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "ScheddJob.h"
#include "ScheddMachine.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "util/Debug.h"
#include "ScheddLockGuards.h"
#include "api/common/SchedulerRegistrationsGuard.h"

namespace {
constexpr DebugFlags kTreeListCategory = 0x8000;

const string& step_job_id(KmStep* step) {
  static const string none;
  Job* j = step ? step->job() : nullptr;
  return j ? j->id() : none;
}

// The step record filed under id with one more reference (traced as fn), or
// null. The search keeps its place in levels of its own, so readers holding
// the tree lock shared do not disturb each other.
ScheddStep* find_step_ref(BTreePath<ScheddStep, string>& tree, const string& id, const char* fn) {
  BT_Path::Levels v(0, 5);
  ScheddStep* ss = tree.locate_value(v, &id);
  if (ss) ss->get_stepRef(fn);
  return ss;
}

// Takes ss off every machine queue that lists it.
void unfile_from_machines(ScheddStep* ss) {
  for (int i = 0; i < ss->machineListCount(); ++i)
    if (auto* m = dynamic_cast<ScheddMachine*>(ss->machine_list[i])) m->dequeueStep(ss);
}
}  // namespace

int KmDaemon::sj_compare(void* schedd_job, void* key) {
  return strcmpx(static_cast<ScheddJob*>(schedd_job)->jobId().c_str(), static_cast<string*>(key)->c_str());
}

int KmDaemon::ss_compare(void* schedd_step, void* key) {
  return strcmpx(static_cast<ScheddStep*>(schedd_step)->ssid.c_str(), static_cast<string*>(key)->c_str());
}

Machine* KmDaemon::allocateMachine(const char* name) {
  return new ScheddMachine(name ? name : "");
}

// ---- Lookups under a lock the caller holds ---------------------------------

ScheddStep* KmDaemon::doFindStep(const string& id, const char*) {
  return find_step_ref(globalScheddStepTreePath, id,
                       "virtual ScheddStep* KmDaemon::doFindStep(const string&, const char*)");
}

ScheddStep* KmDaemon::doFindStep(KmStep* step, const char*) {
  if (!step) return nullptr;
  return find_step_ref(globalScheddStepTreePath, step->id(),
                       "virtual ScheddStep* KmDaemon::doFindStep(KmStep*, const char*)");
}

ScheddJob* KmDaemon::doFindJob(string& id) {
  BT_Path::Levels v(0, 5);
  ScheddJob* sj = globalScheddJobTreePath.locate_value(v, &id);
  if (!sj) return nullptr;
  int n = sj->get_ref("virtual ScheddJob* KmDaemon::doFindJob(string&)");
  if (sj->_job && !sj->_job->scheddHost().empty())
    dprintfx(D_REFCOUNT, "%s: Job %s, jobRef count incremented to %d.\n",
             "virtual ScheddJob* KmDaemon::doFindJob(string&)", id.c_str(), n);
  return sj;
}

ScheddStep* KmDaemon::doGetStep(KmStep* step, const char*) {
  if (!step) return nullptr;
  const string& id = step->id();
  ScheddStep* ss = globalScheddStepTreePath.locate_value(&id);
  if (ss) return ss;
  ss = new ScheddStep(step);
  globalScheddStepTreePath.insert_element(ss);
  string job_id = step_job_id(step);
  ss->schedd_job = doFindJob(job_id);
  ss->get_stepRef("virtual ScheddStep* KmDaemon::doGetStep(KmStep*, const char*)");
  return ss;
}

ScheddJob* KmDaemon::doGetJob(KmJob* job) {
  if (!job) return nullptr;
  const string& id = job->id();
  ScheddJob* sj = globalScheddJobTreePath.locate_value(&id);
  if (sj) return sj;
  sj = new ScheddJob(job);
  globalScheddJobTreePath.insert_element(sj);
  int n = sj->get_ref("virtual ScheddJob* KmDaemon::doGetJob(KmJob*)");
  if (!job->scheddHost().empty())
    dprintfx(D_REFCOUNT, "%s: Job %s, jobRef count incremented to %d.\n",
             "virtual ScheddJob* KmDaemon::doGetJob(KmJob*)", id.c_str(), n);
  return sj;
}

void KmDaemon::doDeleteJob(Job* job) {
  const char* fn = "virtual void KmDaemon::doDeleteJob(Job*)";
  if (!job) return;
  // resmgrjobid() gives an unnamed job its id first.
  job->resmgrjobid();
  const string& id = job->id();
  ScheddJob* sj = globalScheddJobTreePath.locate_value(&id);
  // Only this job's own records go: a different job object that carries the
  // same id (a resent job being refused) must not take the filed one away.
  if (!sj || sj->_job != job) return;
  Job::cursor_t c = nullptr;
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) {
    ScheddStep* ss = globalScheddStepTreePath.locate_value(&s->id());
    if (!ss || ss->step != s) continue;
    globalScheddStepTreePath.delete_element();
    // Counted in when it was filed: counted out as it goes. The step's lock
    // is not taken under the tree lock (a step's holder may be waiting for
    // the tree); the counters and machine queues have their own locks.
    dequeueStep(ss);
    unfile_from_machines(ss);
    ss->rel_stepRef(fn);
  }
  if (globalScheddJobTreePath.locate_value(&id) == sj) globalScheddJobTreePath.delete_element();
  sj->rel_jobRef(fn);

  dprintfx(D_ALWAYS, "Send CVR_JOB_DELETE_EVENT for job %s.\n", id.c_str());
  auto* event = new DeleteJobRmEvent;
  event->jobId(job->resmgrjobid());
  event->schedulerId(job->schedulerId());
  // Order: tree lock, then the registrations' lock.
  SchedulerRegistrationsGuard registrationsHold(*_scheduler_registrations, "scheduler_registrations", fn);
  _scheduler_registrations->queueEvent(event);
}

// ---- Lookups taking the lock -----------------------------------------------

ScheddStep* KmDaemon::findStep(const string& id, const char* label) {
  ScheddTreeGuard treeLock(*this, TracedLock::READ, label);
  ScheddStep* ss = doFindStep(id, label);
  return ss;
}

ScheddStep* KmDaemon::findStep(KmStep* step, const char* label) {
  ScheddTreeGuard treeLock(*this, TracedLock::READ, label);
  ScheddStep* ss = doFindStep(step, label);
  return ss;
}

ScheddJob* KmDaemon::findJob(string& id) {
  ScheddTreeGuard treeLock(*this, TracedLock::WRITE, "KmDaemon::findJob");
  ScheddJob* sj = doFindJob(id);
  return sj;
}

ScheddStep* KmDaemon::getStep(KmStep* step, const char* label) {
  ScheddTreeGuard treeLock(*this, TracedLock::WRITE, label);
  ScheddStep* ss = doGetStep(step, label);
  return ss;
}

ScheddJob* KmDaemon::getJob(KmJob* job) {
  ScheddTreeGuard treeLock(*this, TracedLock::WRITE, "KmDaemon::getJob");
  ScheddJob* sj = doGetJob(job);
  return sj;
}

KmJob* KmDaemon::fetchJob(string& id) {
  ScheddJob* sj = findJob(id);
  if (!sj) {
    displayScheddJobTree("fetchJob");
    return nullptr;
  }
  KmJob* job = sj->_job;
  sj->rel_jobRef("KmJob* KmDaemon::fetchJob(string&)");
  return job;
}

// ---- Filing ----------------------------------------------------------------

ScheddStep* KmDaemon::insertStep(KmStep* step, int initializing) {
  if (!step) return nullptr;
  if (ScheddStep* dup = findStep(step, "KmDaemon::insertStep")) {
    dprintfx(D_ALWAYS, "insertStep: ATTENTION Step %s is a duplicate.\n", step->id().c_str());
    dup->rel_stepRef("ScheddStep* KmDaemon::insertStep(KmStep*, int)");
    return nullptr;
  }
  ScheddStep* ss = getStep(step, "KmDaemon::insertStep");
  if (!ss) return nullptr;
  // Another arrival may have filed the same id between the two lookups: the
  // record found then is not this step's.
  if (ss->step != step) {
    dprintfx(D_ALWAYS, "insertStep: ATTENTION Step %s is a duplicate.\n", step->id().c_str());
    return nullptr;
  }
  if (initializing) ss->flags |= INITIALIZING;
  // Filing a step that has ended can start the end of its job, which takes
  // the record out of the tree on another thread: it is held until filed.
  const char* fn = "ScheddStep* KmDaemon::insertStep(KmStep*, int)";
  ss->get_stepRef(fn);
  StepLockGuard stepHold(ss, TracedLock::WRITE, "KmDaemon::insertStep");
  enqueueStep(ss);
  syncNewStep(ss);
  stepHold.release();
  dprintfx(D_REFCOUNT, "insertStep: Step %s reference count incremented to %d.\n", ss->ssid.c_str(),
           ss->display_ref() - 1);
  ss->rel_stepRef(fn);
  return ss;
}

int KmDaemon::insertJob(KmJob* job, int initializing) {
  const char* label = "KmDaemon::insertJob";
  if (!job) return 1;
  string id = job->id();
  {
    ScheddTreeGuard treeLock(*this, TracedLock::WRITE, label);
    if (ScheddJob* dup = doFindJob(id)) {
      dprintfx(D_ALWAYS, "insertJob: ATTENTION Job %s is a duplicate.\n", id.c_str());
      dup->rel_jobRef("int KmDaemon::insertJob(KmJob*, int)");
      return 1;
    }
    doGetJob(job);
  }
  if (job->schedulerId().empty()) job->schedulerId(kCorvaSchedulerId);

  Job::cursor_t c = nullptr;
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) {
    auto* step = dynamic_cast<KmStep*>(s);
    if (step && insertStep(step, initializing)) continue;
    // A submitter can send a job whose steps share an id (or take the id of
    // a step already filed); the daemon refuses that job and keeps running.
    dprintfx(D_ALWAYS, "insertJob: Cannot insert Step %s into ScheddStep tree.\n", s->id().c_str());
    ScheddTreeGuard treeLock(*this, TracedLock::WRITE, label);
    Job::cursor_t k = nullptr;
    for (Step* t = job->getFirstJobStep(k); t && t != s; t = job->getNextJobStep(k)) {
      ScheddStep* ss = globalScheddStepTreePath.locate_value(&t->id());
      if (!ss || ss->step != t) continue;
      globalScheddStepTreePath.delete_element();
      StepLockGuard stepHold(ss, TracedLock::WRITE, label);
      dequeueStep(ss);
      unfile_from_machines(ss);
      stepHold.release();
      ss->rel_stepRef("int KmDaemon::insertJob(KmJob*, int)");
    }
    ScheddJob* sj = globalScheddJobTreePath.locate_value(&id);
    if (sj && sj->_job == job) {
      globalScheddJobTreePath.delete_element();
      sj->rel_jobRef("int KmDaemon::insertJob(KmJob*, int)");
    }
    treeLock.release();
    dprintfx(D_ALWAYS, "insertJob: Job %s refused; nothing of it stays in the job and step trees.\n",
             id.c_str());
    return 1;
  }
  return 0;
}

void KmDaemon::deleteJob(Job* job) {
  if (!job) return;
  string id = job->id();
  // The heartbeat ends before the tree lock is taken: the record may go
  // with the tree's reference, and its end waits for a beat in progress.
  if (ScheddJob* sj = findJob(id)) {
    sj->stopHeartbeat();
    sj->rel_jobRef("void KmDaemon::deleteJob(Job*)");
  }
  ScheddTreeGuard treeLock(*this, TracedLock::WRITE, "KmDaemon::deleteJob");
  doDeleteJob(job);
}

void KmDaemon::clearScheddTrees(const char* label) {
  while (ScheddJob* sj = globalScheddJobTreePath.locate_last()) {
    if (KmJob* job = sj->_job) {
      Job::cursor_t c = nullptr;
      for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) {
        ScheddStep* ss = globalScheddStepTreePath.locate_value(&s->id());
        if (!ss) continue;
        globalScheddStepTreePath.delete_element();
        // The machines hold the steps queued on them: a step leaves them as
        // it leaves the tree, or it outlives the daemon's records.
        unfile_from_machines(ss);
        ss->rel_stepRef(label);
      }
    }
    // Releasing steps changes only the step tree: the path still rests on sj.
    if (globalScheddJobTreePath.delete_element() != 0) break;
    sj->rel_jobRef(label);
  }
  // A step whose job record is gone is not reached through a job.
  while (ScheddStep* ss = globalScheddStepTreePath.locate_last()) {
    if (globalScheddStepTreePath.delete_element() != 0) break;
    unfile_from_machines(ss);
    ss->rel_stepRef(label);
  }
}

// ---- Listings --------------------------------------------------------------

void KmDaemon::displayScheddJobTree(const char* label) {
  ScheddTreeGuard treeLock(*this, TracedLock::READ, label);
  if (globalScheddJobTree.count > 0) {
    dprintfx(kTreeListCategory, "%s: Display ScheddJobTree: \n", label);
    BT_Path::Levels v(0, 5);
    for (ScheddJob* sj = globalScheddJobTreePath.locate_first(v); sj;
         sj = globalScheddJobTreePath.locate_next(v))
      dprintfx(kTreeListCategory, "Job id: %s \n", sj->jobId().c_str());
  }
}

void KmDaemon::displayScheddStepTree(const char* label) {
  ScheddTreeGuard treeLock(*this, TracedLock::READ, label);
  if (globalScheddStepTree.count > 0) {
    dprintfx(kTreeListCategory, "%s: Display ScheddStepTree: \n", label);
    BT_Path::Levels v(0, 5);
    for (ScheddStep* ss = globalScheddStepTreePath.locate_first(v); ss;
         ss = globalScheddStepTreePath.locate_next(v))
      dprintfx(kTreeListCategory, "Step id: %s, State: %s \n", ss->ssid.c_str(),
               ss->step ? Step::stateName(ss->step->state()) : "");
  }
}
