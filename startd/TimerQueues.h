// The starter table's checkpoint queues: time-ordered queues (the
// framework's TimeDelayQueue) of the jobs of steps whose checkpoint
// interval (CkptIntervalQueue), soft checkpoint time limit
// (CkptSoftLimitQueue) or hard checkpoint time limit (CkptHardLimitQueue)
// comes due. Every operation works on the job's first step: its due time is
// the step's ckpt_interval_time, ckpt_soft_limit_time or
// ckpt_hard_limit_time, which the step sets before it queues its job
// (set_timestamp does nothing); jobs due in the same second come out in the
// byte order of their first steps' ids.
//
// process() takes a reference on the job, locks the step, takes the job off
// the queue and acts: the interval asks for a checkpoint that lets the job
// go on (logged only: this node takes no checkpoints yet), a limit hands
// the step's checkpoint time limit to its limit action
// (StartdStep::redline_cpu, soft type 5, hard type 4). A job without a
// step is only taken off.
// Ownership: the queues hold no references; a step takes its job off
// before the job can go. The starter table owns the three queues.
// Thread safety: as TimeDelayQueue; process takes the step lock itself.
#pragma once

#include <atomic>
#include <ctime>

#include "thread/TimeDelayQueue.h"

class Context;
class StartdStep;

// Two queued jobs by their first steps' time stamps, then step ids (bytes):
// negative when a comes first.
int ckptIntervalCompare(Context* a, Context* b);
int ckptSoftDateCompare(Context* a, Context* b);
int ckptHardDateCompare(Context* a, Context* b);

// What the three queues share: the time stamp they order by.
class CkptQueue : public TimeDelayQueue {
 public:
  using Stamp = std::atomic<int> StartdStep::*;
  CkptQueue(Compare compare, Stamp stamp) : TimeDelayQueue(compare), stamp_(stamp) {}
  // Stops the queue and lets its jobs go (they are not touched).
  ~CkptQueue() override;

  void set_timestamp(Context*) override {}
  time_t get_timestamp(Context* item) override;

  // The first step of a queued job, or null.
  static StartdStep* firstStep(Context* item);
  static int compareBy(Context* a, Context* b, Stamp stamp);

 private:
  Stamp stamp_;
};

class CkptIntervalQueue : public CkptQueue {
 public:
  CkptIntervalQueue();
  int process(Context* item) override;
};

// The soft and hard limit queues differ in the limit type (5 soft, 4 hard)
// and the value they hand to the step.
class CkptLimitQueue : public CkptQueue {
 public:
  CkptLimitQueue(Compare compare, Stamp stamp, int limit_type, bool hard)
      : CkptQueue(compare, stamp), limit_type_(limit_type), hard_(hard) {}
  int process(Context* item) override;

 private:
  int limit_type_;
  bool hard_;
};

class CkptSoftLimitQueue : public CkptLimitQueue {
 public:
  CkptSoftLimitQueue();
};

class CkptHardLimitQueue : public CkptLimitQueue {
 public:
  CkptHardLimitQueue();
};
