// The CPU step limits of a node-side step (scaling to the tasks here, what
// counts as a limit, when a limit is reached and that each is acted on
// once), the choice of the accounting and limit timers' intervals, and
// which steps the periodic accounting pass reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <string>

#include "job/DispatchUsage.h"
#include "job/Status.h"
#include "job/Step.h"
#include "spool/UsageFile.h"
#include "IntervalTimers.h"
#include "Startd.h"
#include "StartdStep.h"
#include "tests/StartdTestFixture.h"
#include "util/testing/TempDir.h"
#include "StartdLockGuards.h"

namespace {
using namespace startd_unit;

// Four tasks of 100 give 400, while 4 times INT64_MAX / 2 does not fit and must stop at INT64_MAX
// instead of wrapping. The values -1 and INT64_MAX come back unscaled, so a step without a limit
// does not gain one through its task count.
TEST(CpuLimitAndAccountingTest, LimitsFactorScalesTheLimitToTheTasksHere) {
  struct Case {
    const char* name;
    int tasks;
    int64_t limit;
    int64_t want;
  } cases[] = {
      {"one task keeps the limit", 1, 100, 100},
      {"four tasks of 100", 4, 100, 400},
      {"a product beyond 64 bits", 4, INT64_MAX / 2, INT64_MAX},
      {"a negative limit", 4, -1, -1},
      {"no limit stays no limit", 4, INT64_MAX, INT64_MAX},
      {"a zero limit", 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartdStep s;
    s._taskcount = c.tasks;
    EXPECT_EQ(s.limitsFactor(c.limit), c.want);
  }
}

// One real limit out of the two is enough for the answer 1: {1, -1} counts by its hard value,
// {INT64_MAX, 7} by its soft one. INT64_MAX - 1 is the largest value that still counts.
TEST(CpuLimitAndAccountingTest, OnlyALimitFromOneToBelowTheLargestValueCounts) {
  struct Case {
    int64_t hard, soft;
    int want;
  } cases[] = {
      {0, 0, 0},
      {-1, -1, 0},
      {INT64_MAX, INT64_MAX, 0},
      {1, -1, 1},
      {-1, INT64_MAX - 1, 1},
      {INT64_MAX, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hard) + ", " + std::to_string(c.soft));
    StartdStep s;
    s.hard_cpu_step_limit = c.hard;
    s.soft_cpu_step_limit = c.soft;
    EXPECT_EQ(s.jobLimits(), c.want);
  }
}

// A step without a starter that reaches a limit is removed on the spot, so
// its state shows whether the limit was acted on.
TEST(CpuLimitAndAccountingTest, EachReachedLimitIsActedOnOnce) {
  // In want_flags 0x20 stands for the soft limit, 0x40 for the hard one. User and system time are
  // summed with their microseconds before the comparison, and equality counts as reached: 2.5 +
  // 1.5 seconds meets a soft limit of 4, 2.6 + 2.5 = 5.1 reaches a hard limit of 5, and 2.4 + 2.5
  // = 4.9 does not.
  struct Case {
    const char* name;
    int64_t hard, soft;
    int64_t utime_us, stime_us;
    int want_flags;
  } cases[] = {
      {"below both", 5, 4, 1500000, 1500000, 0},
      {"equal to the soft limit", 5, 4, 2500000, 1500000, 0x20},
      {"microseconds carry to the hard limit", 5, -1, 2600000, 2500000, 0x40},
      {"microseconds that do not carry", 5, -1, 2400000, 2500000, 0},
      {"both reached", 5, 4, 3000000, 3000000, 0x60},
      {"no limit however much is used", INT64_MAX, 0, 900000000, 900000000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new daemon and step for each row keep the flag bits of one row out of the next.
    Startd d(1);
    TableStep step(d, Status::STATE_RUNNING, "schedd.example.7.0");
    step->hard_cpu_step_limit = c.hard;
    step->soft_cpu_step_limit = c.soft;
    set_utime(step->dispatchUsage()->step_usage, c.utime_us);
    // System time is split by hand into whole seconds and the rest: 2500000 becomes 2 and 500000.
    step->dispatchUsage()->step_usage._ru.ru_stime_sec = c.stime_us / 1000000;
    step->dispatchUsage()->step_usage._ru.ru_stime_usec = c.stime_us % 1000000;
    Status::state_code want = c.want_flags ? Status::STATE_REMOVED : Status::STATE_RUNNING;
    StartdStep* s = step.get();
    {
      StepLockGuard stepHold(*s, "test");
      EXPECT_EQ(s->job_limit_check(), 0);
      EXPECT_EQ(s->Flags & 0x60, c.want_flags);
    }
    EXPECT_EQ(step->_status->state(), want);
    // A second pass with the same usage acts on nothing again.
    step->_status->state(Status::STATE_RUNNING);
    {
      StepLockGuard stepHold(*s, "test");
      s->job_limit_check();
      EXPECT_EQ(s->Flags & 0x60, c.want_flags);
    }
    // The state was put back to RUNNING by hand, so acting on the same limit a second time would
    // show here as REMOVED.
    EXPECT_EQ(step->_status->state(), Status::STATE_RUNNING);
  }
}

// Policies go in as seconds and intervals come out as milliseconds, either one shared acct_limit
// or separate acct and limit values. With polling 60 and 2 polls an update takes 120 seconds, so
// without a limit policy the limit timer gets 120000. With 30 and 20 an update takes 600 seconds,
// and the limit policy of 300 wins as the shorter. INT_MAX seconds would overflow as milliseconds
// and is held at INT_MAX.
TEST(CpuLimitAndAccountingTest, TimerIntervalsFollowThePolicies) {
  struct Case {
    const char* name;
    int polling, polls, acct, limit;
    IntervalTimers::Intervals want;
  } cases[] = {
      {"equal policies: one timer does both", 300, 0, 300, 300, {0, 0, 300000}},
      {"accounting less often than one update", 60, 2, 600, 0, {600000, 120000, 0}},
      {"nothing set: the defaults", 0, 0, 0, 0, {0, 0, 300000}},
      {"accounting more often than the limits", 300, 1, 60, 120, {0, 0, 60000}},
      {"the limit policy comes before an update", 30, 20, 600, 300, {600000, 300000, 0}},
      {"short test policies", 1, 1, 2, 1, {2000, 1000, 0}},
      {"seconds beyond the millisecond range", 1, 1, INT_MAX, 1, {INT_MAX, 1000, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntervalTimers::Intervals got = IntervalTimers::choose(c.polling, c.polls, c.acct, c.limit);
    EXPECT_EQ(got.acct, c.want.acct);
    EXPECT_EQ(got.limit, c.want.limit);
    EXPECT_EQ(got.acct_limit, c.want.acct_limit);
  }
}

TEST(CpuLimitAndAccountingTest, TimersTakeTheirIntervalsUnlessTheDaemonShutsDown) {
  Startd d(1);
  d.timers.set_intervals({600000, 120000, 0});
  EXPECT_TRUE(d.timers.intervals() == (IntervalTimers::Intervals{600000, 120000, 0}));
  d.timers.set_intervals({0, 0, 300000});
  EXPECT_TRUE(d.timers.intervals() == (IntervalTimers::Intervals{0, 0, 300000}));
  // The call after this repeats the very first intervals, which differ from the current ones, so a
  // change made during shutdown would be seen.
  d.shutting_down = 1;
  d.timers.set_intervals({600000, 120000, 0});
  EXPECT_TRUE(d.timers.intervals() == (IntervalTimers::Intervals{0, 0, 300000}));
  // Cleared before d goes out of scope, so its destructor does not run with the flag set.
  d.shutting_down = 0;
}

// The pass writes the usage file of each step it reports, so the file says
// which steps were reported (their jobs name no scheduling daemon: nothing
// leaves the test).
TEST(CpuLimitAndAccountingTest, ThePeriodicTotalsFollowTheStepsVersionAndDetail) {
  // Version 220 is the boundary: at 219 a running step with a starter is reported without any
  // flag, from 220 on ACCTING_DETAIL is needed. The remaining rows each take away one further
  // condition: an ended state, starter pid 0, or a purge port of 4000 in place of -1.
  struct Case {
    const char* name;
    int version;
    int acct_flags;
    Status::state_code state;
    int starter_pid;
    int purge_port;
    bool want;
  } cases[] = {
      {"220 and later with detail", 230, Step::ACCTING_ON | Step::ACCTING_DETAIL, Status::STATE_RUNNING, 100, -1,
       true},
      {"220 and later without detail", 230, Step::ACCTING_ON, Status::STATE_RUNNING, 100, -1, false},
      {"exactly 220 without detail", 220, 0, Status::STATE_RUNNING, 100, -1, false},
      {"219 always", 219, 0, Status::STATE_RUNNING, 100, -1, true},
      {"219 once ended", 219, 0, Status::STATE_COMPLETED, 100, -1, false},
      {"219 without a starter", 219, 0, Status::STATE_RUNNING, 0, -1, false},
      {"a step that reports to a purge command", 230, Step::ACCTING_DETAIL, Status::STATE_RUNNING, 100, 4000,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With its own directory for each row, a usage file written for an earlier row cannot make the
    // stat below succeed.
    TempDir dir("acctunit");
    ASSERT_FALSE(dir.path().empty());
    Startd d(1);
    TableStep step(d, c.state, "schedd.example.8.0");
    step->setOldestCVVersion(c.version);
    step->acctFlags(c.acct_flags);
    step->StarterPid = c.starter_pid;
    step->purge_command_port = c.purge_port;
    auto* file = new UsageFile(step->dispatchUsage(), string(dir.path().c_str()));
    std::string path = file->fileName(step->id()).c_str();
    step->dispatchUsage()->usage_file = file;  // the step deletes it
    d.Starters.send_acct_totals();
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st) == 0, c.want);
    // The pid 100 is only a filler that makes the step look started; it is taken back before the
    // step and the daemon are destroyed, so their teardown finds no starter.
    step->StarterPid = 0;
  }
}

}  // namespace
