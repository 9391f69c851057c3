// The starter table's checkpoint queues: their ordering by time stamp, then
// by step id, and that a job due comes out once, in that order, and is
// handed to the step's limit action.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "job/Job.h"
#include "job/Status.h"
#include "Startd.h"
#include "StartdStep.h"
#include "TimerQueues.h"
#include "thread/Thread.h"
#include "tests/StartdTestFixture.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"

namespace {
using namespace startd_unit;

using Stamp = CkptQueue::Stamp;

struct QueueKind {
  const char* name;
  TimeDelayQueue::Compare compare;
  Stamp stamp;
};
const QueueKind kKinds[] = {
    {"interval", ckptIntervalCompare, &StartdStep::ckpt_interval_time},
    {"soft limit", ckptSoftDateCompare, &StartdStep::ckpt_soft_limit_time},
    {"hard limit", ckptHardDateCompare, &StartdStep::ckpt_hard_limit_time},
};

TEST(CkptQueueTest, JobsCompareByTheirFirstStepsTimeStampThenStepIdBytes) {
  struct Case {
    const char* a_id;
    int a_time;
    const char* b_id;
    int b_time;
    int want;
  } cases[] = {
      {"h.example.2.0", 100, "h.example.1.0", 200, -1},
      {"h.example.1.0", 200, "h.example.2.0", 100, 1},
      {"h.example.1.0", 100, "h.example.2.0", 100, -1},
      {"h.example.2.0", 100, "h.example.1.0", 100, 1},
      {"h.example.10.0", 100, "h.example.9.0", 100, -1},  // bytes, not numbers
      {"h.example.1.0", 100, "h.example.1.0", 100, 0},
  };
  Startd d(1);
  for (const QueueKind& k : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.name) + ": " + c.a_id + " against " + c.b_id);
      TableStep a(d, Status::STATE_RUNNING, c.a_id);
      // The same id twice is one step compared with itself.
      bool same = std::string(c.a_id) == c.b_id;
      std::unique_ptr<TableStep> b_own;
      if (!same) b_own = std::make_unique<TableStep>(d, Status::STATE_RUNNING, c.b_id);
      StartdStep* b = same ? a.get() : b_own->get();
      (a.get()->*k.stamp) = c.a_time;
      if (!same) (b->*k.stamp) = c.b_time;
      EXPECT_EQ(k.compare(a->job(), b->job()), c.want);
      // The other queues' stamps play no part.
      for (const QueueKind& other : kKinds)
        if (other.stamp != k.stamp) (a.get()->*other.stamp) = c.a_time + 1000;
      EXPECT_EQ(k.compare(a->job(), b->job()), c.want);
    }
  }
}

TEST(CkptQueueTest, JobsDueInTheSameSecondComeOutOnceInStepIdOrder) {
  Startd d(1);
  struct Case {
    const char* name;
    TimeDelayQueue& queue;
    Stamp stamp;
    // What processing a job logs, around the step id.
    const char* before;
    const char* after;
    // A limit reached by a step without a starter removes it.
    Status::state_code want_state;
  } cases[] = {
      {"interval", d.Starters.ckptIntervalQueue(), &StartdStep::ckpt_interval_time,
       "Checkpoint interval occured for step ", ".", Status::STATE_RUNNING},
      {"soft limit", d.Starters.ckptSoftLimitQueue(), &StartdStep::ckpt_soft_limit_time, "Step ",
       " reached its CHECKPOINT TIME soft limit", Status::STATE_REMOVED},
      {"hard limit", d.Starters.ckptHardLimitQueue(), &StartdStep::ckpt_hard_limit_time, "Step ",
       " reached its CHECKPOINT TIME hard limit", Status::STATE_REMOVED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log(D_ALWAYS | D_FULLDEBUG);
    TableStep later(d, Status::STATE_RUNNING, "h.example.2.0");
    TableStep first(d, Status::STATE_RUNNING, "h.example.1.0");
    int due = static_cast<int>(time(nullptr)) - 5;
    later.get()->*c.stamp = due;
    first.get()->*c.stamp = due;
    c.queue.enqueue(later->job());
    c.queue.enqueue(first->job());
    // The queue runs its jobs with the thread control held: a test thread
    // that holds it (an earlier test's transaction) gives it up to wait.
    Thread::BlockingSection waiting;
    std::string a = std::string(c.before) + "h.example.1.0" + c.after;
    std::string b = std::string(c.before) + "h.example.2.0" + c.after;
    ASSERT_TRUE(eventually(
        [&] {
          std::string text = log.text();
          return text.find(a) != std::string::npos && text.find(b) != std::string::npos;
        },
        30000))
        << log.text();
    std::string text = log.text();
    EXPECT_LT(text.find(a), text.find(b)) << text;
    EXPECT_EQ(c.queue.dequeue(later->job()), 0) << "a job that came due is off the queue";
    EXPECT_EQ(c.queue.dequeue(first->job()), 0);
    for (StartdStep* s : {first.get(), later.get()}) {
      auto state = [s] {
        StepLockGuard stepHold(*s, "test");
        return s->_status->state();
      };
      EXPECT_TRUE(eventually([&] { return state() == c.want_state; }, 30000)) << s->id().c_str();
    }
  }
}

}  // namespace
