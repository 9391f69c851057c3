#include "SimulatorTimeDelayQueue.h"

#include "job/Step.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "util/Debug.h"
#include "util/String.h"

namespace {
constexpr char kQueueRef[] = "SimulatorTimeDelayQueue";

time_t end_time(Context* item) {
  auto* s = dynamic_cast<Step*>(item);
  if (!s) return 0;
  return s->startTime() + static_cast<time_t>(s->getStepVars().wallClockLimit().soft());
}

const char* step_id(Context* item) {
  auto* s = dynamic_cast<Step*>(item);
  return s ? s->id().c_str() : "";
}
}  // namespace

int stepEndTimeCompare(Context* a, Context* b) {
  time_t x = end_time(a);
  time_t y = end_time(b);
  if (x < y) return -1;
  if (x > y) return 1;
  return strcmpx(step_id(a), step_id(b));
}

SimulatorTimeDelayQueue::SimulatorTimeDelayQueue() : TimeDelayQueue(stepEndTimeCompare) {}

SimulatorTimeDelayQueue::~SimulatorTimeDelayQueue() {
  update_interval(0);
  wait_till_inactive();
  for (Context* item : take_all()) item->rel_ref(kQueueRef);
}

void SimulatorTimeDelayQueue::queueStep(Step* s) {
  if (!s) return;
  s->get_ref(kQueueRef);
  // A step queued already keeps the reference it holds: the new one goes.
  if (dequeue(s)) s->rel_ref(kQueueRef);
  enqueue(s);
}

int SimulatorTimeDelayQueue::unqueueStep(Step* s) {
  if (!s || !dequeue(s)) return 0;
  s->rel_ref(kQueueRef);
  return 1;
}

time_t SimulatorTimeDelayQueue::get_timestamp(Context* item) {
  return end_time(item);
}

int SimulatorTimeDelayQueue::process(Context* item) {
  const char* fn = "virtual int SimulatorTimeDelayQueue::process(Context*)";
  // Taking the step out hands this thread the queue's reference; a step
  // taken out elsewhere meanwhile may be gone already and is not touched.
  if (!dequeue(item)) return 0;
  auto* s = static_cast<Step*>(item);
  string sid = s->id();
  KmDaemon* d = KmDaemon::theKmDaemon;
  ScheddStep* ss = d ? d->findStep(sid, fn) : nullptr;
  if (!ss) {
    s->rel_ref(kQueueRef);
    return 0;
  }
  StepLockGuard stepHold(ss, TracedLock::WRITE, fn);
  if (ss->step) {
    dprintfx(D_ALWAYS, "Running in simulator mode; removing step %s.\n", sid.c_str());
    ss->step->removeDispatchData();
    d->removeStep(ss, nullptr);
  }
  stepHold.release();
  ss->rel_stepRef(fn);
  s->rel_ref(kQueueRef);
  return 0;
}
