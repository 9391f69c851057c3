// The step record's failure roll-up cache: a roll-up cached from a machine
// below the first level of the step's tree counts in the step's usage when
// that machine ended without reporting through the tree again, and is
// discarded when it did; the totals then reach the step.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "config/CvMachine.h"
#include "job/Status.h"
#include "tests/FiledStepFixture.h"
#include "tests/ScheddTestPeer.h"
#include "util/testing/CaptureLog.h"

namespace {

constexpr DebugFlags kRollupLog = static_cast<DebugFlags>(0x8020000000LL);

class FailureRollupCacheTest : public schedd_test::FiledStepTest<schedd_test::QueueRecordingDaemon> {
 protected:
  void SetUp() override {
    makeJob("host.7", "host.7.0");
    addMachine("127.0.0.2", statusIn(Status::STATE_COMPLETED));
    addMachine("127.0.0.3", statusIn(Status::STATE_COMPLETED));
    addMachine("127.0.0.4", statusIn(Status::STATE_RUNNING));
    ASSERT_NO_FATAL_FAILURE(fileJob());
  }
  // Caches a roll-up of the named machine: seconds of step time and ten
  // times as many of starter time.
  void cache(const char* name, int seconds) {
    Machine* m = Machine::get_machine(name);
    held.push_back(m);
    Status sent;
    sent.state(Status::STATE_COMPLETED);
    Rusage stepUsage, starterUsage;
    stepUsage._ru.ru_utime_sec = seconds;
    starterUsage._ru.ru_utime_sec = 10 * seconds;
    ss->addFailureRollupEntry(dynamic_cast<CvMachine*>(m), sent, stepUsage, starterUsage);
  }
  std::string scrub() {
    CaptureLog log(D_ALWAYS | kRollupLog);
    StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
    ss->scrubRollupUsages();
    return log.text();
  }
};

TEST_F(FailureRollupCacheTest, CachedRollupsCountOnlyForMachinesThatEndedWithoutReportingThroughTheTree) {
  struct Case {
    const char* what;
    const char* machine;
    int entries;
    bool reported_in_tree;
    int64_t added;
    const char* logged;  // null: nothing at all
  };
  const Case cases[] = {
      {"two entries of a machine that then failed", "127.0.0.2", 2, false, 2 * 5,
       "Failure entry for machine(127.0.0.2) and its children will be accumulated.\n"},
      {"the machine later reported through its parent", "127.0.0.3", 1, true, 0,
       "Step(host.7.0) has recorded status(COMPLETED) from machine(127.0.0.3). Discarding the failure "
       "entry\n"},
      {"the machine still runs", "127.0.0.4", 1, false, 0, nullptr},
      {"a machine the step does not have", "127.0.0.9", 1, false, 0,
       "Machine status for 127.0.0.9 could not obtained for step(host.7.0); Cached status=COMPLETED\n"},
  };
  for (const Case& c : cases) {
    ss->step_usage_total.clear();
    ss->starter_usage_total.clear();
    for (int i = 0; i < c.entries; ++i) cache(c.machine, 5);
    EXPECT_TRUE(ss->rollupPending(c.machine)) << c.what;
    if (c.reported_in_tree) ss->rollupReported(c.machine);
    EXPECT_EQ(ss->failureRollupCount(), c.entries) << c.what;
    std::string log = scrub();
    EXPECT_EQ(ss->step_usage_total._ru.ru_utime_sec, c.added) << c.what;
    EXPECT_EQ(ss->starter_usage_total._ru.ru_utime_sec, 10 * c.added) << c.what;
    if (c.logged)
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
    else
      EXPECT_EQ(log, "") << c.what;
    EXPECT_EQ(ss->failureRollupCount(), 0) << c.what << ": every entry goes";
    EXPECT_FALSE(ss->rollupPending(c.machine)) << c.what;
  }
}

TEST_F(FailureRollupCacheTest, AnEmptyCacheChangesNothing) {
  ss->step_usage_total._ru.ru_utime_sec = 7;
  std::string log = scrub();
  EXPECT_NE(log.find("Failure rollup cache has no entries.\n"), std::string::npos) << log;
  EXPECT_EQ(ss->step_usage_total._ru.ru_utime_sec, 7);
}

TEST_F(FailureRollupCacheTest, AtTheStepsEndTheCachedUsageReachesTheStepBesideTheTreesRollups) {
  step->setOldestCVVersion(CV_PROTOCOL_VERSION);
  ss->step_usage_total._ru.ru_utime_sec = 40;
  ss->starter_usage_total._ru.ru_utime_sec = 400;
  cache("127.0.0.2", 3);
  step->writeStepUsageTotal().clear();
  // The nineteenth value is the step's own and is never copied.
  step->writeStepUsageTotal().value(18, 99);
  ss->step_usage_total.value(18, 5);
  {
    StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
    d.setStepUsageTotals(ss);
  }
  EXPECT_EQ(step->stepUsageTotal()._ru.ru_utime_sec, 43);
  EXPECT_EQ(step->starterUsageTotal()._ru.ru_utime_sec, 430);
  EXPECT_EQ(step->stepUsageTotal().value(18), 99);
  EXPECT_EQ(ss->failureRollupCount(), 0);
}

// The status transactions cache roll-ups without the step lock while the
// step's end scrubs the cache under it: every entry counts exactly once.
using FailureRollupCacheConcurrency = FailureRollupCacheTest;

TEST_F(FailureRollupCacheConcurrency, RollupsCachedWhileTheCacheIsScrubbedCountOnce) {
  constexpr int kThreads = 4, kEach = 200;
  Machine* m = Machine::get_machine("127.0.0.2");
  held.push_back(m);
  auto* machine = dynamic_cast<CvMachine*>(m);
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([this, machine] {
      Status sent;
      sent.state(Status::STATE_COMPLETED);
      Rusage stepUsage, starterUsage;
      stepUsage._ru.ru_utime_sec = 1;
      starterUsage._ru.ru_utime_sec = 10;
      for (int i = 0; i < kEach; ++i) {
        ss->addFailureRollupEntry(machine, sent, stepUsage, starterUsage);
        ss->rollupReported("127.0.0.3");
      }
    });
  for (int i = 0; i < 20; ++i) {
    StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
    ss->scrubRollupUsages();
  }
  for (std::thread& t : senders) t.join();
  {
    StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
    ss->scrubRollupUsages();
  }
  EXPECT_EQ(ss->step_usage_total._ru.ru_utime_sec, kThreads * kEach);
  EXPECT_EQ(ss->starter_usage_total._ru.ru_utime_sec, 10 * kThreads * kEach);
}

}  // namespace
