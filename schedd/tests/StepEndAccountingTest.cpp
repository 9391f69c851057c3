// What an ending step is given for accounting: its power from the energy
// its machines measured, its usage totals, from the roll-ups of its final
// statuses or recomputed from its machines' usages, and its fair-share
// charge.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "config/CvMachine.h"
#include "FairShare/FairShareData.h"
#include "FairShare/FairShareHashtable.h"
#include "fwork/AllCommands.h"
#include "job/Credential.h"
#include "job/DispatchUsage.h"
#include "job/Status.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "SendFairShareDataOutboundTransaction.h"
#include "tests/FiledStepFixture.h"
#include "tests/ScheddTestJobs.h"
#include "tests/ScheddTestPeer.h"

namespace {

// Power is joules divided by the seconds from start to completion less the preempted ones: 3600 J
// over 4600 - 1000 = 3600 s gives 1 W, and 100 J over 100 - 50 = 50 s gives 2 W. When that divisor
// is zero or negative, as in the last three cases, the result must be 0 and not an infinity, a NaN
// or a negative power.
TEST(StepWatts, EnergyIsSpreadOverTheElapsedSecondsLessThePreemptedOnes) {
  struct Case {
    const char* what;
    double joules;
    time_t start, completion;
    long preempted;
    double watts;
  };
  const Case cases[] = {
      {"an hour's run", 3600.0, 1000, 4600, 0, 1.0},
      {"preempted seconds do not count", 100.0, 1000, 1100, 50, 2.0},
      {"ended within its first second", 5.0, 1000, 1000, 0, 0.0},
      {"preempted for all of its run", 5.0, 1000, 1010, 10, 0.0},
      {"a clock that went back", 5.0, 1010, 1000, 0, 0.0},
  };
  for (const Case& c : cases) {
    double w = KmEnergy::stepWatts(c.joules, c.start, c.completion, c.preempted);
    EXPECT_TRUE(std::isfinite(w)) << c.what;
    EXPECT_DOUBLE_EQ(w, c.watts) << c.what;
  }
}

class StepEndAccountingTest : public schedd_test::FiledStepTest<schedd_test::QueueRecordingDaemon> {
 protected:
  // Gives the two sources of usage totals different numbers, so that a test can tell which one was
  // read: the machines add up to 1 + 2 = 3 step seconds and 10 + 20 = 30 starter seconds, the
  // roll-ups in the step record say 40 and 400.
  void SetUp() override {
    makeJob("host.6", "host.6.0");
    int seconds = 1;
    for (const char* name : {"127.0.0.2", "127.0.0.3"}) {
      Status* st = statusIn(Status::STATE_COMPLETED);
      auto* du = new DispatchUsage;
      // The test holds a reference of its own while it fills the usage and hands it to the status,
      // and gives it back afterwards.
      du->get_ref("test");
      du->step_usage._ru.ru_utime_sec = seconds;
      // The increment takes effect after this use, so the first machine gets 1 and 10, the second
      // 2 and 20.
      du->starter_usage._ru.ru_utime_sec = 10 * seconds++;
      st->dispatchUsage(du);
      du->rel_ref("test");
      addMachine(name, st);
    }
    // A fatal failure inside a helper ends only that helper; the wrapper also ends SetUp, before
    // the step record is written to below.
    ASSERT_NO_FATAL_FAILURE(fileJob());
    ss->step_usage_total._ru.ru_utime_sec = 40;
    ss->starter_usage_total._ru.ru_utime_sec = 400;
  }
};

TEST_F(StepEndAccountingTest, UsageTotalsComeFromTheRollupsOrFromTheMachinesByProtocolVersion) {
  struct Case {
    int oldest_version;
    int64_t step_seconds, starter_seconds;
  };
  // The boundary is 220: from there on the roll-ups are taken, while 219 and -1 make the daemon
  // add up the machines' usages.
  const Case cases[] = {{CV_PROTOCOL_VERSION, 40, 400}, {220, 40, 400}, {219, 3, 30}, {-1, 3, 30}};
  for (const Case& c : cases) {
    step->setOldestCVVersion(c.oldest_version);
    // The first two cases expect the same numbers, so totals left over from one could hide that
    // the next call wrote nothing.
    step->writeStepUsageTotal().clear();
    step->writeStarterUsageTotal().clear();
    ss->Lock("test");
    d.setStepUsageTotals(ss);
    ss->UnLock("test");
    EXPECT_EQ(step->stepUsageTotal()._ru.ru_utime_sec, c.step_seconds) << c.oldest_version;
    EXPECT_EQ(step->starterUsageTotal()._ru.ru_utime_sec, c.starter_seconds) << c.oldest_version;
  }
}

TEST_F(StepEndAccountingTest, AStepEndingInItsFirstSecondHasPowerZero) {
  // The braces make the first flag an int, since the elements of the list must share one type.
  for (int flags : {int{Step::FLAG_ENERGY_ON}, Step::FLAG_ENERGY_ON | Step::FLAG_ENERGY_FIRSTTIMERUN}) {
    step->_energy_flag = flags;
    // A value no calculation here yields, so a written 0 can be told from a field left alone.
    step->_power_consumption = -1;
    // One clock reading serves both dates; two readings could fall in different seconds and leave
    // an elapsed time of 1.
    time_t now = time(nullptr);
    step->startTime(now);
    step->completionDate(now);
    StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
    d.energy().setStepEnergy(ss, Step::STATE_COMPLETED);
    EXPECT_EQ(step->_power_consumption, 0.0) << flags;
  }
  // Without the energy function nothing is touched.
  step->_energy_flag = 0;
  step->_power_consumption = -1;
  {
    StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
    d.energy().setStepEnergy(ss, Step::STATE_COMPLETED);
  }
  EXPECT_EQ(step->_power_consumption, -1.0);
}

TEST_F(StepEndAccountingTest, AStepsCpuSecondsAreChargedToItsOwnerAndGroupAndSentOnlyForThisScheduler) {
  auto* cred = new Credential;
  cred->userName(string("ann"));
  cred->groupName(string("staff"));
  job->credential(cred);
  step->writeStepUsageTotal()._ru.ru_utime_sec = 2;
  step->writeStepUsageTotal()._ru.ru_stime_sec = 1;
  step->writeStepUsageTotal()._ru.ru_stime_usec = 500000;
  step->completionDate(1234);
  struct Case {
    bool tell_cm;
    size_t sent;
    double total;
  };
  // The daemon's table keeps its shares from case to case, so the order matters: the first charge
  // brings the total to 3.5, the second to 7.0, even though the second is not sent.
  const Case cases[] = {{true, 1, 3.5}, {false, 0, 7.0}};
  for (const Case& c : cases) {
    // Drops what the previous case queued, so the count and the first entry below belong to this
    // case alone.
    d.forget();
    std::unique_ptr<FairShareHashtable> charge;
    {
      StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
      // The caller owns the returned table. It is built under the step's lock, which is released
      // before the charge is applied.
      charge.reset(step->getFairShareData("completeStep", 0));
    }
    ASSERT_EQ(charge->size(), 2);
    for (const char* name : {"USER_ann", "GROUP_staff"}) {
      FairShareData* r = charge->find(name);
      ASSERT_NE(r, nullptr) << name;
      // User and system time both count: 2 + 1 + 0.5 s = 3.5, charged in full to the user and
      // again to the group.
      EXPECT_DOUBLE_EQ(r->getUsedShares(), 3.5) << name;
      EXPECT_EQ(r->getTimeStamp(), 1234) << name;
    }
    // The table is given away here, so its entries have to be checked before this call.
    d.chargeFairShare(std::move(charge), c.tell_cm);
    EXPECT_EQ(schedd_test::QueueRecordingDaemon::commands(d.negotiator),
              std::vector<int>(c.sent, SendFairShareDataCmd))
        << c.tell_cm;
    EXPECT_DOUBLE_EQ(d.globalScheddFairShareHashtable->find("USER_ann")->getUsedShares(), c.total)
        << c.tell_cm;
    if (c.sent) {
      auto* sent = dynamic_cast<SendFairShareDataOutboundTransaction*>(d.negotiator[0]);
      ASSERT_NE(sent, nullptr);
      EXPECT_DOUBLE_EQ(sent->waitToBeSentFairShareHashtable->find("USER_ann")->getUsedShares(), c.total)
          << "the central manager gets the new total";
    }
  }
  d.forget();
}

// The result is an empty table rather than null, so a caller can use it without a check.
TEST_F(StepEndAccountingTest, AJobWithoutACredentialIsChargedToNobody) {
  StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
  std::unique_ptr<FairShareHashtable> charge(step->getFairShareData("completeStep", 0));
  EXPECT_EQ(charge->size(), 0);
}

TEST(StepsTerminatedThread, ANullJobStartsNoThread) {
  schedd_test::QueueRecordingDaemon d;
  EXPECT_EQ(d.startStepsTerminatedThread(nullptr), -1);
}

}  // namespace
