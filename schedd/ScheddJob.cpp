/*
 * Keeps the daemon's bookkeeping for a job around a referenced KmJob: the job lock, the count of
 * ended steps and, for some interactive jobs, a heartbeat. The lock methods wrap the semaphore
 * inside the KmJob, so everybody who locks through this record meets on the job's own lock. The
 * completed count has a separate small lock and does not need the job lock. Destruction stops the
 * heartbeat before the job is let go.
 */
#include "ScheddJob.h"

#include <cstdio>
#include <ctime>

#include "KmJob.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

namespace {
// jobId returns a reference, so a record without a job needs a string that outlives the call.
const string kNoId;
}  // namespace

// The step count is taken once, here, and does not follow later changes to the list. Only an
// interactive job whose first step has checkpointing off gets a heartbeat; the first step speaks
// for the whole job.
ScheddJob::ScheddJob(KmJob* job) : _job(job) {
  if (!_job) return;
  _job->get_ref("ScheddJob::ScheddJob(KmJob*)");
  stepCount = _job->steps().size();
  if (_job->stepType() != Job::INTERACTIVE) return;
  Job::cursor_t c = nullptr;
  Step* first = _job->getFirstJobStep(c);
  if (!first || first->getStepVars().checkpoint() != StepVars::CHECKPOINT_NO) return;
  heartbeat_timer = std::make_unique<HeartbeatTimer>(this);
  heartbeat_timer->update_interval(HeartbeatTimer::kStartInterval);
}

ScheddJob::~ScheddJob() {
  // The timer was built with a pointer to this record, so a running beat must be over before the
  // timer and the job reference go.
  stopHeartbeat();
  heartbeat_timer.reset();
  if (_job) _job->rel_ref("ScheddJob::~ScheddJob()");
  _job = nullptr;
}

void ScheddJob::stopHeartbeat() {
  if (!heartbeat_timer) return;
  // Interval 0 comes first so that no new beat is due while waiting for a running one.
  heartbeat_timer->update_interval(0);
  heartbeat_timer->wait_till_inactive();
}

const string& ScheddJob::jobId() const {
  return _job ? _job->id() : kNoId;
}

void ScheddJob::get_jobRef(const char* label) {
  int n = get_ref(label);
  dprintfx(D_REFCOUNT, "%s: Job %s, jobRef count incremented to %d.\n", label, jobId().c_str(), n);
}

void ScheddJob::rel_jobRef(const char* label) {
  // The record may be gone after the release.
  string id = jobId();
  int n = rel_ref(label);
  if (n != 0)
    dprintfx(D_REFCOUNT, "%s: Job %s, jobRef count decremented to %d.\n", label, id.c_str(), n);
  else
    dprintfx(D_ALWAYS, "%s: Job %s, jobRef count decremented to %d. Job deleted.\n", label, id.c_str(), n);
}

// The label argument is unused; traces carry the function name. The request is logged before p()
// and the hold after it, so a thread stuck waiting shows as a request without a hold.
void ScheddJob::Lock(const char*) {
  const char* fn = "void ScheddJob::Lock(const char*)";
  if (!_job) {
    dprintfx(D_LOCKING, "%s: Attempt to lock null Job exclusive at line %d\n", fn, __LINE__);
    return;
  }
  Semaphore& sem = _job->jobLock();
  LockLabel l("Lock for Job %s", jobId().c_str());
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s: Attempting to lock Job %s for write, value = %d\n", fn, jobId().c_str(),
             sem.value());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&sem, LOCK_REQUEST, 1, fn, __LINE__, l.text);
  sem.p();
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s: Got Job write lock, value = %d\n", fn, sem.value());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&sem, LOCK_HOLD, 1, fn, __LINE__, l.text);
}

void ScheddJob::ShareLock(const char*) {
  const char* fn = "void ScheddJob::ShareLock(const char*)";
  if (!_job) {
    dprintfx(D_LOCKING, "%s: Attempt to lock null Job shared at line %d\n", fn, __LINE__);
    return;
  }
  Semaphore& sem = _job->jobLock();
  LockLabel l("Lock for Job %s", jobId().c_str());
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s: Attempting to lock Job %s for read, value = %d\n", fn, jobId().c_str(),
             sem.value());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&sem, LOCK_REQUEST, 0, fn, __LINE__, l.text);
  sem.pr();
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s: Got Job read lock, value = %d\n", fn, sem.value());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&sem, LOCK_HOLD, 0, fn, __LINE__, l.text);
}

// Ends a write hold and a shared hold alike, with one v(). The trace entry is written before it,
// while the lock is still held.
void ScheddJob::UnLock(const char*) {
  const char* fn = "void ScheddJob::UnLock(const char*)";
  if (!_job) {
    dprintfx(D_LOCKING, "%s: Attempt to release lock on null Job at line %d\n", fn, __LINE__);
    return;
  }
  Semaphore& sem = _job->jobLock();
  LockLabel l("Lock for Job %s", jobId().c_str());
  if (dprintf_flag_is_set(D_LOCKING))
    dprintfx(D_LOCKING, "%s: Releasing lock on Job %s , value = %d\n", fn, jobId().c_str(), sem.value());
  if (dprintf_flag_is_set(D_LOCKLOG)) loglock(&sem, LOCK_RELEASE, 2, fn, __LINE__, l.text);
  sem.v();
}

int ScheddJob::incrementCompletedCount() {
  TracedLock g(completedStepCount_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__,
               "completedStepCount_lock");
  // With 3 steps, the second one to end raises the count to 2 and gets 1 back; the third gets 0,
  // meaning the job is done. Counting and subtracting under the lock keeps two steps ending
  // together from getting the same answer.
  int left = stepCount - ++completedStepCount;
  return left;
}

void ScheddJob::restoreJobToIdle() {
  TracedLock g(completedStepCount_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__,
               "completedStepCount_lock");
  completedStepCount = 0;
  // Released before the job is touched, because nothing else is to be done under this lock.
  g.release();
  if (!_job) return;
  _job->queueDate(time(nullptr));
  _job->completionDate(0);
}
