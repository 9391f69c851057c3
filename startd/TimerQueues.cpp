/*
 * Orders queued jobs by a time stamp kept in their first step and, when one comes due, takes the
 * job off its queue and acts on that step. The compare function and get_timestamp of a queue read
 * the same atomic member, so sort order and due time agree. Both process methods keep one
 * sequence: reference, step lock, dequeue, act, unlock, release.
 */
#include "TimerQueues.h"

#include <cstring>

#include "job/CvLimit.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

namespace {
constexpr int kSoftLimitType = 5;
constexpr int kHardLimitType = 4;
}  // namespace

// Stopping and waiting come before take_all, whose result can be dropped because the queue owns no
// references.
CkptQueue::~CkptQueue() {
  update_interval(0);
  wait_till_inactive();
  (void)take_all();
}

// Null for an item that is no Job or a job without a StartdStep in first place, so callers check
// the result.
StartdStep* CkptQueue::firstStep(Context* item) {
  auto* job = dynamic_cast<Job*>(item);
  if (!job) return nullptr;
  Job::cursor_t c = nullptr;
  return dynamic_cast<StartdStep*>(job->getFirstJobStep(c));
}

time_t CkptQueue::get_timestamp(Context* item) {
  StartdStep* s = firstStep(item);
  return s ? static_cast<time_t>((s->*stamp_).load()) : 0;
}

// Items without a step sort behind those with one and equal each other. On equal stamps "a.10.0"
// precedes "a.9.0", since strcmp compares bytes, not numbers.
int CkptQueue::compareBy(Context* a, Context* b, Stamp stamp) {
  StartdStep* sa = firstStep(a);
  StartdStep* sb = firstStep(b);
  if (!sa || !sb) return sa ? -1 : (sb ? 1 : 0);
  int ta = (sa->*stamp).load();
  int tb = (sb->*stamp).load();
  if (ta != tb) return ta < tb ? -1 : 1;
  int d = strcmp(sa->id().c_str(), sb->id().c_str());
  return d == 0 ? 0 : (d < 0 ? -1 : 1);
}

int ckptIntervalCompare(Context* a, Context* b) {
  return CkptQueue::compareBy(a, b, &StartdStep::ckpt_interval_time);
}
int ckptSoftDateCompare(Context* a, Context* b) {
  return CkptQueue::compareBy(a, b, &StartdStep::ckpt_soft_limit_time);
}
int ckptHardDateCompare(Context* a, Context* b) {
  return CkptQueue::compareBy(a, b, &StartdStep::ckpt_hard_limit_time);
}

CkptIntervalQueue::CkptIntervalQueue() : CkptQueue(ckptIntervalCompare, &StartdStep::ckpt_interval_time) {}

int CkptIntervalQueue::process(Context* item) {
  const char* fn = __PRETTY_FUNCTION__;
  StartdStep* step = firstStep(item);
  if (!step) {
    dequeue(item);
    return 0;
  }
  // The reference keeps the step alive after the dequeue. It is dropped only after the lock is
  // released, since the last unref could delete the step together with the lock the guard still
  // holds.
  step->ref(fn);
  StepLockGuard stepHold(*step, fn);
  dequeue(item);
  dprintfx(D_FULLDEBUG, "Checkpoint interval occured for step %s.\n", step->id().c_str());
  // The node takes no checkpoints yet: the interval is noted and dropped,
  // and nothing queues the step's next one.
  dprintfx(D_ALWAYS, "Checkpoint interval for step %s is ignored: this node takes no checkpoints.\n",
           step->id().c_str());
  stepHold.release();
  step->unref(fn);
  return 0;
}

int CkptLimitQueue::process(Context* item) {
  const char* fn = __PRETTY_FUNCTION__;
  StartdStep* step = firstStep(item);
  if (!step) {
    dequeue(item);
    return 0;
  }
  step->ref(fn);
  StepLockGuard stepHold(*step, fn);
  dequeue(item);
  // redline_cpu gets a separate CvLimit filled from the step's variables, while value carries just
  // the half that hard_ selects.
  CvLimit limit(CvLimit::LIMIT_CKPT_TIME);
  const CvLimit& current = step->getStepVars().ckptTimeLimit();
  limit.set(current.hard(), current.soft());
  int64_t value = hard_ ? limit.hard() : limit.soft();
  dprintfx(D_ALWAYS, "Step %s reached its CHECKPOINT TIME %s limit of %lld seconds.\n", step->id().c_str(),
           hard_ ? "hard" : "soft", static_cast<long long>(value));
  // The hard limit is applied by the step's starter; the soft one aborts
  // the checkpoint through the master that ordered it.
  step->redline_cpu(limit_type_, "CHECKPOINT TIME", value, limit);
  stepHold.release();
  step->unref(fn);
  return 0;
}

CkptSoftLimitQueue::CkptSoftLimitQueue()
    : CkptLimitQueue(ckptSoftDateCompare, &StartdStep::ckpt_soft_limit_time, kSoftLimitType, false) {}

CkptHardLimitQueue::CkptHardLimitQueue()
    : CkptLimitQueue(ckptHardDateCompare, &StartdStep::ckpt_hard_limit_time, kHardLimitType, true) {}
