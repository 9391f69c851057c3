/*
 * Checks how a step's usage totals are rebuilt from the statuses of its machines. The test adds
 * three machines, plants a stale total, recalculates, then clears the machines and recalculates
 * again.
 */
#include <gtest/gtest.h>

#include <memory>

#include "config/CvMachine.h"
#include "job/DispatchUsage.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/tests/JobTestSupport.h"

namespace {
using jobtest::machine;

// A status whose dispatch usage has the given user seconds for the step
// and the starter; without a dispatch usage when step_seconds < 0.
std::unique_ptr<Status> status_with(int step_seconds, int starter_seconds) {
  auto st = std::make_unique<Status>();
  if (step_seconds < 0) return st;
  auto* du = new DispatchUsage;
  // The reference taken here keeps the usage alive across the hand-over to the status; it is
  // dropped again once dispatchUsage has returned.
  du->get_ref("test");
  du->step_usage._ru.ru_utime_sec = step_seconds;
  du->step_usage._ru.ru_maxrss = 100;
  du->starter_usage._ru.ru_utime_sec = starter_seconds;
  st->dispatchUsage(du);
  du->rel_ref("test");
  return st;
}

TEST(StepUsageTotalTest, TotalsAreTheSumsOfTheMachinesCurrentUsagesAndReplaceTheOldOnes) {
  Step s;
  s.machines().add(*machine("usage-a"), status_with(1, 10).get());
  s.machines().add(*machine("usage-b"), status_with(-1, 0).get());
  s.machines().add(*machine("usage-c"), status_with(2, 20).get());
  // A stale 99 shows that recalculation starts afresh: adding onto it would give 99 + 1 + 2 = 102,
  // not 3.
  s.writeStepUsageTotal()._ru.ru_utime_sec = 99;
  s.recalcUsageTotal();
  EXPECT_EQ(s.stepUsageTotal()._ru.ru_utime_sec, 3) << "a machine without usage adds nothing";
  EXPECT_EQ(s.stepUsageTotal()._ru.ru_maxrss, 200);
  EXPECT_EQ(s.starterUsageTotal()._ru.ru_utime_sec, 30);
  s.machines().clear();
  s.recalcUsageTotal();
  EXPECT_EQ(s.stepUsageTotal()._ru.ru_utime_sec, 0);
}

}  // namespace
