// SimulatorTimeDelayQueue is the scheduling daemon's step-end queue in
// simulator mode: a step the central manager starts is queued here instead
// of being run, due at its simulated end (start time plus its soft
// wall-clock limit in seconds); steps due in the same second are ordered by
// their ids.
//
// Ownership: a queued step holds one reference of the queue's, taken by
// queueStep and released when the step leaves the queue: processed, taken
// out by unqueueStep, or still queued when the queue goes. Steps go in and
// out only through queueStep/unqueueStep. Thread-safe as TimeDelayQueue.
#pragma once

#include "thread/TimeDelayQueue.h"

class Step;

class SimulatorTimeDelayQueue : public TimeDelayQueue {
 public:
  SimulatorTimeDelayQueue();
  ~SimulatorTimeDelayQueue() override;

  // Queues s (null is ignored) for its simulated end; a step queued already
  // moves to its new time and keeps its one reference.
  void queueStep(Step* s);
  // Takes s out and releases the queue's reference: 1 when it was queued.
  int unqueueStep(Step* s);

  // The queue stamps nothing: the due time comes from the step itself.
  void set_timestamp(Context*) override {}
  // Start time plus soft wall-clock limit; 0 for an item that is not a step.
  time_t get_timestamp(Context* item) override;
  // The step's simulated run has ended: it leaves the queue and is removed
  // as if it had ended (under its step lock; the daemon's removeStep), and
  // the queue's reference goes. A step no longer queued is not touched; one
  // the daemon does not hold only leaves the queue. Runs on the queue's
  // timer thread with the thread control held.
  int process(Context* item) override;

 private:
  // An item enqueued here would hold no reference.
  using TimeDelayQueue::dequeue;
  using TimeDelayQueue::enqueue;
};

// Earlier simulated end first; equal end times by the text order of the
// step ids.
int stepEndTimeCompare(Context* a, Context* b);
