// The running-like step states: the resource manager keeps a job while one of
// its steps is in one (migrating steps included), and the scheduling daemon
// verifies a recovered step in one with its execution daemons (migrating steps
// left to the migration work).
#include <gtest/gtest.h>

#include "job/Step.h"

namespace {

TEST(StepStateSetsTest, RunningLikeStatesAndTheMigratingOnes) {
  struct Case {
    Step::state_code state;
    bool running_like;
    bool migrating;
  } cases[] = {
      {Step::STATE_IDLE, false, false},
      {Step::STATE_PENDING, true, false},
      {Step::STATE_STARTING, true, false},
      {Step::STATE_RUNNING, true, false},
      {Step::STATE_COMPLETE_PENDING, true, false},
      {Step::STATE_REJECT_PENDING, true, false},
      {Step::STATE_REMOVE_PENDING, true, false},
      {Step::STATE_VACATE_PENDING, true, false},
      {Step::STATE_COMPLETED, false, false},
      {Step::STATE_REJECTED, false, false},
      {Step::STATE_REMOVED, false, false},
      {Step::STATE_VACATED, false, false},
      {Step::STATE_CANCELED, false, false},
      {Step::STATE_NOTRUN, false, false},
      {Step::STATE_TERMINATED, false, false},
      {Step::STATE_UNEXPANDED, false, false},
      {Step::STATE_SUBMISSION_ERR, false, false},
      {Step::STATE_HOLD, false, false},
      {Step::STATE_DEFERRED, false, false},
      {Step::STATE_NOTQUEUED, false, false},
      {Step::STATE_PREEMPTED, true, false},
      {Step::STATE_PREEMPT_PENDING, true, false},
      {Step::STATE_RESUME_PENDING, true, false},
      {Step::STATE_MIGRATE_PENDING, true, true},
      {Step::STATE_MIGRATE_RUNNING, true, true},
      {Step::STATE_MIGRATE_PAUSED, true, true},
      {Step::STATE_MIGRATE_TERMINATING, true, true},
  };
  ASSERT_EQ(sizeof cases / sizeof cases[0], 27u);
  for (const Case& c : cases) {
    const char* name = Step::stateName(c.state);
    EXPECT_EQ(Step::isRunningLike(c.state), c.running_like) << name;
    EXPECT_EQ(Step::isMigrating(c.state), c.migrating) << name;
    EXPECT_EQ(Step::isRunningLikeNotMigrating(c.state), c.running_like && !c.migrating) << name;
  }
  // Codes past the last state are in no set.
  for (int code : {27, 31}) {
    auto s = static_cast<Step::state_code>(code);
    EXPECT_FALSE(Step::isRunningLike(s)) << code;
    EXPECT_FALSE(Step::isMigrating(s)) << code;
  }
}

}  // namespace
