// The job table: jobs and steps as the scheduling daemons' events report
// them.
#include "api/common/JobStateChangeRmEvent.h"
#include "ResMgrDaemon.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

// Files the job, then its record, then its steps. A job id that is already filed answers -1 before
// the records or the step tree are touched; replacing a job goes through updateJob, which removes
// the old one first.
int ResMgrDaemon::addJob(Job* job) {
  const char* fn = __PRETTY_FUNCTION__;
  TracedLock g(jobpath.lock, TracedLock::WRITE, fn, __LINE__, "jobpath.lock");
  int added = jobpath.do_enqueue(job);
  // Released here because the job tree's lock must not be held when the step tree's lock is taken
  // below.
  g.release();
  if (!added) {
    dprintfx(D_FULLDEBUG, "%s: Job %s already exists in jobpath\n", fn, job->id().c_str());
    return -1;
  }
  // Before its steps can be found: a listing reaches jobs through them.
  job_records.enter(job);
  dprintfx(D_FULLDEBUG, "%s: Job %s added to jobpath\n", fn, job->id().c_str());
  TracedLock g2(global_steppath.lock, TracedLock::WRITE, fn, __LINE__, "steppath.lock");
  Job::cursor_t c = nullptr;
  // A step id that is already filed keeps its old entry and is only logged. A job with three
  // steps, one of them known, files two and still answers 0.
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) {
    if (global_steppath.do_enqueue(s))
      dprintfx(D_FULLDEBUG, "%s: Step %s added to steppath\n", fn, s->id().c_str());
    else
      dprintfx(D_FULLDEBUG, "%s: Step %s already exists in steppath\n", fn, s->id().c_str());
  }
  return 0;
}

// Removes a job in two passes over its steps: the first only checks, the second removes. A refusal
// therefore leaves everything in place. Answers -1 for an unknown job and -2 when a step is in a
// running-like state.
int ResMgrDaemon::deleteJob(string& job_id) {
  const char* fn = __PRETTY_FUNCTION__;
  Job* job = jobpath.find(job_id);
  if (!job) {
    dprintfx(D_FULLDEBUG, "%s: Job %s not in jobpath Btree\n", fn, job_id.c_str());
    return -1;
  }
  TracedLock g(global_steppath.lock, TracedLock::WRITE, fn, __LINE__, "steppath.lock");
  Job::cursor_t c = nullptr;
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) {
    // The state that counts is that of the step filed under this id in the tree. A step that is
    // not filed there does not block the deletion.
    Step* known = global_steppath.do_find(s->id());
    if (!known) continue;
    if (Step::isRunningLike(known->state())) {
      dprintfx(D_ALWAYS, "%s: Job %s not deleted because step %s in %s state\n", fn, job_id.c_str(),
               known->id().c_str(), Step::stateName(known->state()));
      known->rel_ref(fn);
      g.release();
      job->rel_ref(fn);
      return -2;
    }
    known->rel_ref(fn);
  }
  // Resets the cursor so that the second walk starts at the first step again. The tree lock is
  // kept from the check to the removal, so no step can be filed or removed in between.
  c = nullptr;
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) {
    string sid = s->id();
    if (global_steppath.do_dequeue(sid))
      dprintfx(D_FULLDEBUG, "%s: Step %s removed from steppath\n", fn, sid.c_str());
  }
  g.release();
  jobpath.dequeue(job_id);
  // The job has left the tree, but the reference from find keeps it valid for this call.
  job_records.forget(job);
  job->rel_ref(fn);
  dprintfx(D_FULLDEBUG, "%s: Job %s removed from jobpath\n", fn, job_id.c_str());
  return 0;
}

// Replaces a job by removing the old one and filing the new one through addJob, whose answer it
// returns. Unlike deleteJob it does not look at step states, so a job with running steps is
// replaced too.
int ResMgrDaemon::updateJob(Job* new_job) {
  const char* fn = __PRETTY_FUNCTION__;
  string id = new_job->id();
  Job* old = jobpath.find(id);
  if (old) {
    jobpath.dequeue(id);
    TracedLock g(global_steppath.lock, TracedLock::WRITE, fn, __LINE__, "steppath.lock");
    Job::cursor_t c = nullptr;
    // Walks the old job's steps, not the new one's, so steps missing from the new job disappear:
    // an old job with steps 0, 1 and 2 replaced by one with 0 and 1 leaves no step 2 in the tree.
    for (Step* s = old->getFirstJobStep(c); s; s = old->getNextJobStep(c))
      global_steppath.do_dequeue(s->id());
    g.release();
    job_records.forget(old);
    old->rel_ref(fn);
  } else {
    dprintfx(D_FULLDEBUG, "%s: Job %s does not exists in jobpath, job will be added\n", fn, id.c_str());
  }
  return addJob(new_job);
}

// Swaps one step for a new one with the same id, both in its job's step list and in the step tree.
// The locks are taken in the order job, step, step tree.
int ResMgrDaemon::updateStep(Step* new_step) {
  const char* fn = __PRETTY_FUNCTION__;
  string sid = new_step->id();
  Step* old = global_steppath.find(sid);
  if (!old) {
    dprintfx(D_FULLDEBUG, "%s: Step %s not found, step can not be updated\n", fn, sid.c_str());
    return -1;
  }
  Job* job = old->job();
  if (!job) {
    // Without its job the old step cannot be replaced in a step list: it
    // stays as it is.
    dprintfx(D_ALWAYS, "%s: Attempt to lock null Job exclusive at line %d\n", fn, __LINE__);
    old->rel_ref(fn);
    return -1;
  }
  // The job was reached through the old step, which is about to leave its list, so it gets a
  // reference of its own until the end.
  job->get_ref(fn);
  string job_label = string::format("Lock for Job %s", job->id().c_str());
  string step_label = string::format("Lock for Step %s", sid.c_str());
  TracedLock g(job->jobLock(), TracedLock::WRITE, fn, __LINE__, job_label.c_str());
  TracedLock g2(old->contextLockSemaphore(), TracedLock::WRITE, fn, __LINE__, step_label.c_str());
  TracedLock g3(global_steppath.lock, TracedLock::WRITE, fn, __LINE__, "steppath.lock");
  // The old entry must go first, since the tree refuses a second step with the same id.
  global_steppath.do_dequeue(sid);
  g3.release();
  // The old step is held by the lookup's reference while it leaves the list.
  job->steps().remove(old);
  job->addStep(new_step);
  TracedLock g4(global_steppath.lock, TracedLock::WRITE, fn, __LINE__, "steppath.lock");
  global_steppath.do_enqueue(new_step);
  g4.release();
  job_records.invalidate(job);
  // Both locks belong to the objects released below, so they are given up before the references
  // that keep those objects alive.
  g2.release();
  g.release();
  old->rel_ref(fn);
  job->rel_ref(fn);
  return 0;
}

int ResMgrDaemon::changeStepState(const JobStateChangeRmEvent& e) {
  const char* fn = __PRETTY_FUNCTION__;
  std::string raw(e.stepId.c_str());
  // Cuts the id at its last '@', since steps are filed without that suffix: "a.12.0@b" becomes
  // "a.12.0", and an id without '@' stays whole.
  size_t at = raw.rfind('@');
  if (at != std::string::npos) raw.resize(at);
  string sid(raw.c_str());
  Step* s = global_steppath.find(sid);
  if (!s) {
    dprintfx(D_FULLDEBUG, "%s: Step %s not found\n", fn, sid.c_str());
    return -1;
  }
  string label = string::format("Lock for Step %s", sid.c_str());
  TracedLock g(s->contextLockSemaphore(), TracedLock::WRITE, fn, __LINE__, label.c_str());
  // The programming interface numbers step states as Step::state_code does.
  if (e.state >= Step::STATE_IDLE && e.state <= Step::STATE_MIGRATE_TERMINATING)
    s->state(static_cast<Step::state_code>(e.state));
  // Date and code are stored even when the state was out of range and the step kept its old one.
  s->completionDate(e.completionDate);
  s->completionCode(e.completionCode);
  job_records.invalidate(s->job());
  g.release();
  s->rel_ref(fn);
  return 0;
}

// Changes only the job's scheduling host, under the job's lock; its steps and its place in the
// tree stay as they are. The cached record is invalidated after the change, so that the listing
// does not keep the old host.
int ResMgrDaemon::changeJobMgr(string& job_id, string& new_jobmgr) {
  const char* fn = __PRETTY_FUNCTION__;
  Job* job = jobpath.find(job_id);
  if (!job) {
    dprintfx(D_FULLDEBUG, "%s: Job %s not in jobpath Btree\n", fn, job_id.c_str());
    return -1;
  }
  string label = string::format("Lock for Job %s", job_id.c_str());
  TracedLock g(job->jobLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
  job->scheddHost(new_jobmgr);
  job_records.invalidate(job);
  g.release();
  job->rel_ref(fn);
  return 0;
}
