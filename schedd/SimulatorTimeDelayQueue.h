// SimulatorTimeDelayQueue is the scheduling daemon's step-end queue in
// simulator mode: a step the central manager starts is queued here instead
// of being run, due at its simulated end (start time plus its soft
// wall-clock limit in seconds); steps due in the same second are ordered by
// their ids.
//
// Ownership: the queue keeps step pointers only; whoever queues a step keeps
// it alive until it is dequeued or processed. Thread-safe as TimeDelayQueue.
#pragma once

#include "thread/TimeDelayQueue.h"

class SimulatorTimeDelayQueue : public TimeDelayQueue {
 public:
  SimulatorTimeDelayQueue();
  ~SimulatorTimeDelayQueue() override;

  // The queue stamps nothing: the due time comes from the step itself.
  void set_timestamp(Context*) override {}
  // Start time plus soft wall-clock limit; 0 for an item that is not a step.
  time_t get_timestamp(Context* item) override;
  // The step's simulated run has ended: it leaves the queue and is removed
  // as if it had ended (under its step lock; the daemon's removeStep). A
  // step no longer queued, or one the daemon does not hold, is left alone.
  // Runs on the queue's timer thread with the thread control held.
  int process(Context* item) override;
};

// Earlier simulated end first; equal end times by the text order of the
// step ids.
int stepEndTimeCompare(Context* a, Context* b);
