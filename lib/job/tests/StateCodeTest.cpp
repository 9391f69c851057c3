// The two step-state enumerations share names but not values: Step's is the
// step's own state, Status's the state of the step on one machine. Both are
// wire values, so every code is pinned here.
#include <gtest/gtest.h>

#include <type_traits>

#include "job/Status.h"
#include "job/Step.h"
#include "job/TaskInstance.h"

namespace {

// Each row states code, number and text separately, so renumbering an enumerator fails the value
// check and rewording its name fails the string check. Inserting a state in the middle would shift
// the later ones and fail all of their rows.
TEST(StateCodeTest, StepStateCodesKeepTheirValuesAndNames) {
  struct Case {
    Step::state_code code;
    int value;
    const char* name;
  } cases[] = {
      {Step::STATE_IDLE, 0, "IDLE"},
      {Step::STATE_PENDING, 1, "PENDING"},
      {Step::STATE_STARTING, 2, "STARTING"},
      {Step::STATE_RUNNING, 3, "RUNNING"},
      {Step::STATE_COMPLETE_PENDING, 4, "COMPLETE_PENDING"},
      {Step::STATE_REJECT_PENDING, 5, "REJECT_PENDING"},
      {Step::STATE_REMOVE_PENDING, 6, "REMOVE_PENDING"},
      {Step::STATE_VACATE_PENDING, 7, "VACATE_PENDING"},
      {Step::STATE_COMPLETED, 8, "COMPLETED"},
      {Step::STATE_REJECTED, 9, "REJECTED"},
      {Step::STATE_REMOVED, 10, "REMOVED"},
      {Step::STATE_VACATED, 11, "VACATED"},
      {Step::STATE_CANCELED, 12, "CANCELED"},
      {Step::STATE_NOTRUN, 13, "NOTRUN"},
      {Step::STATE_TERMINATED, 14, "TERMINATED"},
      {Step::STATE_UNEXPANDED, 15, "UNEXPANDED"},
      {Step::STATE_SUBMISSION_ERR, 16, "SUBMISSION_ERR"},
      {Step::STATE_HOLD, 17, "HOLD"},
      {Step::STATE_DEFERRED, 18, "DEFERRED"},
      {Step::STATE_NOTQUEUED, 19, "NOTQUEUED"},
      {Step::STATE_PREEMPTED, 20, "PREEMPTED"},
      {Step::STATE_PREEMPT_PENDING, 21, "PREEMPT_PENDING"},
      {Step::STATE_RESUME_PENDING, 22, "RESUME_PENDING"},
      {Step::STATE_MIGRATE_PENDING, 23, "MIGRATE_PENDING"},
      {Step::STATE_MIGRATE_RUNNING, 24, "MIGRATE_RUNNING"},
      {Step::STATE_MIGRATE_PAUSED, 25, "MIGRATE_PAUSED"},
      {Step::STATE_MIGRATE_TERMINATING, 26, "MIGRATE_TERMINATING"},
  };
  // The division counts rows, so a row dropped from the table fails here. 27 rows cover the codes
  // 0 to 26.
  ASSERT_EQ(sizeof cases / sizeof cases[0], 27u);
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.code), c.value) << c.name;
    EXPECT_STREQ(Step::stateName(c.code), c.name);
  }
  // 27 is one past the last code. It still fits in the five bits that 26 needs, so the cast yields
  // a defined value, and stateName has to answer with a fixed text for it.
  EXPECT_STREQ(Step::stateName(static_cast<Step::state_code>(27)), "UNKNOWN");
}

// These codes part from Step's at 2, which is READY here and STARTING there. UNUSED_STATE_0
// occupies 9 and has a name of its own; removing it would move VACATE_PENDING and all later codes
// down by one.
TEST(StateCodeTest, StatusStateCodesKeepTheirValuesAndNames) {
  struct Case {
    Status::state_code code;
    int value;
    const char* name;
  } cases[] = {
      {Status::STATE_IDLE, 0, "IDLE"},
      {Status::STATE_PENDING, 1, "PENDING"},
      {Status::STATE_READY, 2, "READY"},
      {Status::STATE_SOME_RUNNING, 3, "SOME_RUNNING"},
      {Status::STATE_RUNNING, 4, "RUNNING"},
      {Status::STATE_SUSPENDED, 5, "SUSPENDED"},
      {Status::STATE_COMPLETE_PENDING, 6, "COMPLETE_PENDING"},
      {Status::STATE_REJECT_PENDING, 7, "REJECT_PENDING"},
      {Status::STATE_REMOVE_PENDING, 8, "REMOVE_PENDING"},
      {Status::UNUSED_STATE_0, 9, "UNUSED_STATE_0"},
      {Status::STATE_VACATE_PENDING, 10, "VACATE_PENDING"},
      {Status::STATE_COMPLETED, 11, "COMPLETED"},
      {Status::STATE_REJECTED, 12, "REJECTED"},
      {Status::STATE_REMOVED, 13, "REMOVED"},
      {Status::STATE_MACHINE_DOWN, 14, "MACHINE_DOWN"},
      {Status::STATE_VACATED, 15, "VACATED"},
      {Status::STATE_CANCELED, 16, "CANCELED"},
      {Status::STATE_UNINITIALIZED, 17, "UNINITIALIZED"},
      {Status::STATE_PREEMPTED, 18, "PREEMPTED"},
      {Status::STATE_PREEMPT_PENDING, 19, "PREEMPT_PENDING"},
      {Status::STATE_RESUME_PENDING, 20, "RESUME_PENDING"},
      {Status::STATE_MIGRATE_PENDING, 21, "MIGRATE_PENDING"},
      {Status::STATE_MIGRATE_RUNNING, 22, "MIGRATE_RUNNING"},
      {Status::STATE_MIGRATE_PAUSED, 23, "MIGRATE_PAUSED"},
      {Status::STATE_MIGRATE_TERMINATING, 24, "MIGRATE_TERMINATING"},
  };
  // 25 rows cover the codes 0 to 24, two fewer than Step has.
  ASSERT_EQ(sizeof cases / sizeof cases[0], 25u);
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.code), c.value) << c.name;
    // The texts are compared as characters, not as pointers, so stateName may return any storage.
    EXPECT_STREQ(Status::stateName(c.code), c.name);
  }
}

TEST(StateCodeTest, TheEnumerationsAreDistinctTypesWithDifferentValuesForSharedNames) {
  // These four are checked by the compiler, so a violation stops the build instead of failing a
  // test.
  static_assert(!std::is_same_v<Step::state_code, Status::state_code>);
  // Convertibility is asked in both directions because each is a separate property. Only implicit
  // conversion is ruled out: passing through int, or a static_cast, still compiles.
  static_assert(!std::is_convertible_v<Step::state_code, Status::state_code>);
  static_assert(!std::is_convertible_v<Status::state_code, Step::state_code>);
  static_assert(!std::is_convertible_v<TaskInstance::state_code, Step::state_code>);
  // The same name stands for different machine and step states.
  EXPECT_NE(static_cast<int>(Step::STATE_RUNNING), static_cast<int>(Status::STATE_RUNNING));
  // REMOVED is 10 for a step and 13 for a machine; COMPLETED on the next line is 8 against 11.
  EXPECT_NE(static_cast<int>(Step::STATE_REMOVED), static_cast<int>(Status::STATE_REMOVED));
  EXPECT_NE(static_cast<int>(Step::STATE_COMPLETED), static_cast<int>(Status::STATE_COMPLETED));
  // The number 13 is REMOVED in one enumeration and NOTRUN in the other. A raw wire value read
  // with the wrong type therefore gives a plausible but false state, not an error.
  EXPECT_EQ(static_cast<int>(Status::STATE_REMOVED), 13);
  EXPECT_EQ(static_cast<int>(Step::STATE_NOTRUN), 13);
}

// A spot check of three codes and one name. RUNNING is 2 here, 3 in Step and 4 in Status, so a
// number can't be carried over between the three.
TEST(StateCodeTest, TaskInstanceStatesAreAThirdEnumeration) {
  EXPECT_EQ(static_cast<int>(TaskInstance::STATE_PENDING), 0);
  EXPECT_EQ(static_cast<int>(TaskInstance::STATE_RUNNING), 2);
  EXPECT_EQ(static_cast<int>(TaskInstance::STATE_CANCELED), 7);
  EXPECT_STREQ(TaskInstance::stateName(TaskInstance::STATE_VACATED), "VACATED");
}

}  // namespace
