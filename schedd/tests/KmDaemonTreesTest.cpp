// The job and step trees, the step counters and messages, and the
// simulator's step-end order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/CvMachine.h"
#include "job/Status.h"
#include "KmDaemon.h"
#include "ScheddJob.h"
#include "ScheddMachine.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "SimulatorTimeDelayQueue.h"
#include "tests/ScheddTestJobs.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "ScheddLockGuards.h"

namespace {

// Gives each test a daemon with empty trees and keeps the jobs it makes. In TearDown the trees let
// go of the jobs first, then the test's own references go, then the machine registry, and the
// daemon last.
class KmDaemonTreesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    d = new KmDaemon(1);
  }
  void TearDown() override {
    ScheddTreeGuard treeLock(*d, TracedLock::WRITE, "test");
    d->clearScheddTrees("test");
    // Released by hand, because the guard refers to the daemon and would otherwise unlock it only
    // at the end of the function, after the delete.
    treeLock.release();
    for (KmJob* j : jobs) j->rel_ref("test");
    Machine::clearRegistry();
    delete d;
  }
  // Notes the job for TearDown, so its reference is dropped even when a failed ASSERT ends the
  // test early. Tests must not release these jobs themselves.
  KmJob* job(const std::string& id, std::initializer_list<const char*> steps) {
    KmJob* j = make_test_job(id, steps);
    jobs.push_back(j);
    return j;
  }
  // Adds up the state counters and jobsHeld. A held step can count twice, once under its state and
  // once as held: one idle step on user hold gives 2.
  int counters() {
    return d->jobsIdle + d->jobsPending + d->jobsStarting + d->jobsRunning + d->jobsRemovePending +
           d->jobsCompleted + d->jobsRemoved + d->jobsNotRun + d->jobsUnexpanded + d->jobsPreempted +
           d->jobsPreemptPending + d->jobsResumePending + d->jobsHeld;
  }
  KmDaemon* d = nullptr;
  std::vector<KmJob*> jobs;
};

TEST_F(KmDaemonTreesTest, InsertedJobIsFoundWithItsStepsAndDeletedWithThem) {
  KmJob* j = job("host.1", {"host.1.0", "host.1.1"});
  ASSERT_EQ(d->insertJob(j, 0), 0);
  // insertJob has stamped the scheduler id on the job.
  EXPECT_EQ(j->schedulerId(), string("_Corvaen_scheduler_ID_"));
  EXPECT_EQ(d->globalScheddJobTree.count, 1);
  EXPECT_EQ(d->globalScheddStepTree.count, 2);
  EXPECT_EQ(d->jobsIdle, 2);

  string id("host.1");
  ScheddJob* sj = d->findJob(id);
  ASSERT_NE(sj, nullptr);
  EXPECT_EQ(sj->_job, j);
  EXPECT_EQ(sj->stepCount, 2);
  EXPECT_EQ(sj->display_ref(), 4) << "tree, two steps and this lookup";
  // Gives back the lookup's reference. The pointer stays good for the comparison below, because
  // the tree and the two steps still hold the record.
  sj->rel_jobRef("test");
  // fetchJob returns the KmJob itself and leaves no reference to give back: nothing is released
  // for it here, yet the count ends at 1.
  EXPECT_EQ(d->fetchJob(id), j);

  ScheddStep* ss = d->findStep(string("host.1.1"), "test");
  ASSERT_NE(ss, nullptr);
  EXPECT_EQ(ss->step, test_step(j, 1));
  EXPECT_EQ(ss->schedd_job, sj);
  EXPECT_EQ(d->getStep(test_step(j, 1), "test"), ss) << "an existing entry, no new reference";
  // One reference belongs to the tree and one to findStep. getStep added none, so a single release
  // follows.
  EXPECT_EQ(ss->display_ref(), 2);
  ss->rel_stepRef("test");

  string missing("host.9");
  EXPECT_EQ(d->findJob(missing), nullptr);
  EXPECT_EQ(d->findStep(string("host.9.0"), "test"), nullptr);
  EXPECT_EQ(d->fetchJob(missing), nullptr);

  d->deleteJob(j);
  EXPECT_EQ(d->globalScheddJobTree.count, 0);
  EXPECT_EQ(d->globalScheddStepTree.count, 0);
  // The one left is the test's own, dropped in TearDown.
  EXPECT_EQ(j->display_ref(), 1) << "every record let the job go";
}

TEST_F(KmDaemonTreesTest, ResentJobIsRefusedAndLeavesTheFiledOneAlone) {
  // Two separate objects with the same id, so the test can tell which of them the tree holds.
  KmJob* first = job("host.2", {"host.2.0"});
  KmJob* resent = job("host.2", {"host.2.0"});
  ASSERT_EQ(d->insertJob(first, 0), 0);
  CaptureLog log(D_ALWAYS);
  EXPECT_EQ(d->insertJob(resent, 0), 1);
  // A null job is refused with the same result as a duplicate.
  EXPECT_EQ(d->insertJob(nullptr, 0), 1);
  EXPECT_NE(log.text().find("insertJob: ATTENTION Job host.2 is a duplicate.\n"), std::string::npos);
  log.clear();
  // Deletion must go by the job object and not merely by its id, which the filed job shares.
  d->deleteJob(resent);
  string id("host.2");
  EXPECT_EQ(d->fetchJob(id), first) << "refusing the resent job must not take the first one away";
  EXPECT_EQ(d->globalScheddStepTree.count, 1);
  EXPECT_EQ(log.text().find("Send CVR_JOB_DELETE_EVENT"), std::string::npos) << "no job left: no event";
  d->deleteJob(first);
  EXPECT_NE(log.text().find("Send CVR_JOB_DELETE_EVENT for job host.2.\n"), std::string::npos);
  EXPECT_EQ(d->globalScheddJobTree.count, 0);
}

TEST_F(KmDaemonTreesTest, DuplicateStepIdRefusesJob) {
  KmJob* other = job("host.3", {"host.3.0"});
  ASSERT_EQ(d->insertJob(other, 0), 0);
  // Taken with host.3 filed. Each refusal below has to bring the sum back to this value.
  int counted = counters();
  // The first job clashes with itself at its third step, the second with a step of another job. In
  // both, steps filed before the clash have to be taken out again, along with their counts and
  // references.
  struct {
    const char* job;
    std::initializer_list<const char*> steps;
    const char* refused_step;
  } cases[] = {
      {"host.4", {"host.4.0", "host.4.1", "host.4.0"}, "host.4.0"},
      {"host.5", {"host.5.0", "host.3.0"}, "host.3.0"},
  };
  for (auto& k : cases) {
    KmJob* j = job(k.job, k.steps);
    CaptureLog log(D_ALWAYS);
    EXPECT_EQ(d->insertJob(j, 0), 1) << k.job;
    EXPECT_NE(log.text().find(std::string("insertJob: Cannot insert Step ") + k.refused_step +
                              " into ScheddStep tree.\n"),
              std::string::npos)
        << log.text();
    string id(k.job);
    EXPECT_EQ(d->fetchJob(id), nullptr);
    EXPECT_EQ(d->globalScheddJobTree.count, 1);
    EXPECT_EQ(d->globalScheddStepTree.count, 1);
    EXPECT_EQ(counters(), counted) << "the refused job's steps were counted out again";
    EXPECT_EQ(j->display_ref(), 1) << "no record keeps the refused job";
  }
  // Undoing host.5 must not remove host.3.0 by id, since that entry belongs to the other job.
  ScheddStep* kept = d->findStep(string("host.3.0"), "test");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->step, test_step(other, 0)) << "the other job's step with the clashing id stays";
  kept->rel_stepRef("test");
  KmJob* later = job("host.6", {"host.6.0"});
  EXPECT_EQ(d->insertJob(later, 0), 0) << "the daemon keeps filing jobs";
}

TEST_F(KmDaemonTreesTest, ConcurrencyLookupsShareTheTreeWhileJobsAreFiled) {
  constexpr int kJobs = 200;
  std::vector<KmJob*> made;
  for (int i = 0; i < kJobs; ++i) {
    std::string id = "host.c" + std::to_string(i);
    // Named so that the text outlives the call, as job() is given a bare pointer into it.
    std::string sid = id + ".0";
    // All jobs are made before the threads start, because job() appends to a vector that has no
    // lock.
    made.push_back(job(id, {sid.c_str()}));
  }
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Thread t takes jobs t, t+4, t+8 and so on. The four shares do not overlap and together
      // cover all 200.
      for (int i = t; i < kJobs; i += 4) EXPECT_EQ(d->insertJob(made[i], 0), 0);
    });
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kJobs; ++i) {
        string sid(("host.c" + std::to_string(i) + ".0").c_str());
        // A miss is no failure here, as the job may not be filed yet. A hit must carry the id
        // asked for, and its reference is given back.
        if (ScheddStep* ss = d->findStep(sid, "test")) {
          EXPECT_EQ(ss->ssid, sid);
          ss->rel_stepRef("test");
          ++found;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(d->globalScheddStepTree.count, kJobs);
  EXPECT_EQ(d->jobsIdle, kJobs);
  // With all threads joined, each lookup has to succeed.
  for (int i = 0; i < kJobs; ++i) {
    string sid(("host.c" + std::to_string(i) + ".0").c_str());
    ScheddStep* ss = d->findStep(sid, "test");
    ASSERT_NE(ss, nullptr) << i;
    ss->rel_stepRef("test");
  }
}

TEST_F(KmDaemonTreesTest, StepCountersFollowStateAndHold) {
  // The member pointer names the counter that the state should raise; held_in tells whether
  // jobsHeld rises with it. A hold counts for the idle and the running step, but not for the
  // completed one on user hold or the pending one on a combined hold.
  struct {
    Step::state_code state;
    StepVars::hold_t hold;
    int KmDaemon::*counter;
    int held_in;
  } cases[] = {
      {Step::STATE_IDLE, StepVars::USER_HOLD, &KmDaemon::jobsIdle, 1},
      {Step::STATE_RUNNING, StepVars::SYSTEM_HOLD, &KmDaemon::jobsRunning, 1},
      {Step::STATE_UNEXPANDED, StepVars::NO_HOLD, &KmDaemon::jobsUnexpanded, 0},
      {Step::STATE_COMPLETED, StepVars::USER_HOLD, &KmDaemon::jobsCompleted, 0},
      {Step::STATE_NOTRUN, StepVars::NO_HOLD, &KmDaemon::jobsNotRun, 0},
      {Step::STATE_RESUME_PENDING, StepVars::NO_HOLD, &KmDaemon::jobsResumePending, 0},
      {Step::STATE_PENDING, StepVars::USERSYS_HOLD, &KmDaemon::jobsPending, 0},
  };
  for (auto& k : cases) {
    KmStep step;
    step.state(k.state);
    step.getStepVars().hold(k.hold);
    ScheddStep ss(&step);
    d->setStepCounts(&step);
    EXPECT_EQ(d->*k.counter, 1) << Step::stateName(k.state);
    EXPECT_EQ(d->jobsHeld, k.held_in) << Step::stateName(k.state);
    // dequeueStep has to take back what setStepCounts added, including the held count. The same
    // daemon serves all rows, so a leftover would also spoil the next one.
    d->dequeueStep(&ss);
    EXPECT_EQ(counters(), 0) << Step::stateName(k.state);
  }
}

TEST_F(KmDaemonTreesTest, RequeueMovesTheStepBetweenCounters) {
  KmJob* j = job("host.7", {"host.7.0"});
  ASSERT_EQ(d->insertJob(j, 0), 0);
  ScheddStep* ss = d->findStep(string("host.7.0"), "test");
  ASSERT_NE(ss, nullptr);
  // The step lock is held around requeueStep, which changes the step's state as well as the two
  // counters.
  ss->Lock("test");
  // The step leaves jobsIdle, which drops from 1 to 0, and enters jobsPending, which rises from 0
  // to 1.
  d->requeueStep(ss, Step::STATE_PENDING);
  ss->UnLock("test");
  EXPECT_EQ(d->jobsIdle, 0);
  EXPECT_EQ(d->jobsPending, 1);
  EXPECT_EQ(ss->step->state(), Step::STATE_PENDING);
  ss->rel_stepRef("test");
}

TEST_F(KmDaemonTreesTest, StepMessagesAreAppendedFromTheMachinesStatus) {
  KmStep step;
  step.setMessages(string("old;"));
  ScheddMachine* m = dynamic_cast<ScheddMachine*>(Machine::get_machine("trees-m1"));
  ASSERT_NE(m, nullptr);
  // The step gets its one machine before the ScheddStep is built on it, and the count asserted
  // below depends on that.
  step.machines().add(*m);
  ScheddStep ss(&step);
  ASSERT_EQ(ss.machineListCount(), 1);
  Status reported;
  reported.setMessage(string("first."), Status::MSG_INFO);
  reported.setMessage(string("second."), Status::MSG_INFO);
  CaptureLog log(D_TRANSACTION);
  StepLockGuard stepHold(&ss, TracedLock::WRITE, "test");
  // -1 lies below the list, 3 beyond its single entry, and 0 is a valid index with no status
  // recorded yet. All three end in the same log line and leave the messages alone.
  for (int i : {-1, 0, 3}) d->setStepMessages(&ss, i);
  EXPECT_EQ(log.text(),
            "setStepMessages: No messages found within the status object.\n"
            "setStepMessages: No messages found within the status object.\n"
            "setStepMessages: No messages found within the status object.\n");
  // The record only borrows the address of a local Status.
  ss.completion_record[0] = &reported;
  d->setStepMessages(&ss, 0);
  string text;
  // The existing text stays in front, and the status messages follow in the order they were set,
  // with nothing put between them.
  EXPECT_EQ(step.getMessages(text), string("old;first.second."));
  // Taken back because reported is destroyed before ss, which would otherwise be left pointing at
  // a dead object.
  ss.completion_record[0] = nullptr;
  stepHold.release();
  m->rel_ref("test");
}

TEST_F(KmDaemonTreesTest, ReReadStepThatWasBeingEndedGetsItsMachinesRunningAgain) {
  KmStep step;
  step.state(Step::STATE_REJECT_PENDING);
  std::vector<Machine*> held;
  // Entry i of start is what machine i reports before the call, and entry i of want is what it
  // must report after. Completing and rejecting machines go back to running, while a vacating one
  // keeps its state.
  Status::state_code start[] = {Status::STATE_COMPLETE_PENDING, Status::STATE_REJECT_PENDING,
                                Status::STATE_VACATE_PENDING};
  Status::state_code want[] = {Status::STATE_RUNNING, Status::STATE_RUNNING, Status::STATE_VACATE_PENDING};
  for (int i = 0; i < 3; ++i) {
    std::string name = "trees-sync-" + std::to_string(i);
    Machine* m = Machine::get_machine(name.c_str());
    held.push_back(m);
    Status s;
    s._state = start[i];
    step.machines().add(*dynamic_cast<CvMachine*>(m), &s);
  }
  auto* ss = new ScheddStep(&step);
  ss->get_stepRef("test");
  {
    // The step lock is held only for syncNewStep; the scope ends it before the states are read and
    // the step is released.
    StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
    d->syncNewStep(ss);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(step.machineStatus(held[i]->name())->state(), want[i]) << i;
  // Each machine lets go of the step before its reference is dropped below.
  for (int i = 0; i < 3; ++i) static_cast<ScheddMachine*>(held[i])->dequeueStep(ss);
  ss->rel_stepRef("test");
  for (Machine* m : held) m->rel_ref("test");
}

TEST_F(KmDaemonTreesTest, ShutdownEmptiesBothTreesAndTheListingsSayWhatIsThere) {
  KmJob* a = job("host.8", {"host.8.0"});
  KmJob* b = job("host.9", {"host.9.0", "host.9.1"});
  ASSERT_EQ(d->insertJob(a, 0), 0);
  ASSERT_EQ(d->insertJob(b, 0), 0);
  {
    // The log is compared whole, so the headings, the order by id and the state of each step are
    // all checked.
    CaptureLog log(0x8000);
    d->displayScheddJobTree("L");
    d->displayScheddStepTree("L");
    EXPECT_EQ(
        log.text(),
        "L: Display ScheddJobTree: \nJob id: host.8 \nJob id: host.9 \n"
        "L: Display ScheddStepTree: \nStep id: host.8.0, State: IDLE \nStep id: host.9.0, State: IDLE \n"
        "Step id: host.9.1, State: IDLE \n");
  }
  // The test empties the trees itself, and TearDown does it a second time, so clearScheddTrees
  // also has to cope with empty trees.
  ScheddTreeGuard treeLock(*d, TracedLock::WRITE, "test");
  d->clearScheddTrees("test");
  treeLock.release();
  EXPECT_EQ(d->globalScheddJobTree.count, 0);
  EXPECT_EQ(d->globalScheddStepTree.count, 0);
  EXPECT_EQ(a->display_ref(), 1);
  EXPECT_EQ(b->display_ref(), 1);
  CaptureLog log(0x8000);
  d->displayScheddJobTree("L");
  // Not even the heading is written when there is no job.
  EXPECT_EQ(log.text(), "") << "an empty tree lists nothing";
}

TEST_F(KmDaemonTreesTest, SimulatedStepsEndInTimeOrderThenIdOrder) {
  KmStep b, a, soon, zero;
  b.id(string("h.1.b"));
  a.id(string("h.1.a"));
  soon.id(string("h.1.z"));
  zero.id(string("h.1.0"));
  // With the same start for all, the soft limits alone set the end times: zero at 1000, soon at
  // 1030, a and b both at 1060.
  for (KmStep* s : {&b, &a, &soon, &zero}) s->startTime(1000);
  b.getStepVars().writeWallClockLimit().soft(60);
  a.getStepVars().writeWallClockLimit().soft(60);
  soon.getStepVars().writeWallClockLimit().soft(30);
  zero.getStepVars().writeWallClockLimit().soft(0);
  SimulatorTimeDelayQueue& q = *d->simulator_time_delay_queue;
  EXPECT_EQ(q.get_timestamp(&zero), 1000) << "a soft limit of 0 is due at the start";
  EXPECT_EQ(q.get_timestamp(&b), 1060);
  // a and b are due at the same moment, so the id decides, and h.1.a comes before h.1.b.
  EXPECT_LT(stepEndTimeCompare(&a, &b), 0);
  EXPECT_GT(stepEndTimeCompare(&b, &a), 0);
  // soon has the highest id of the four but ends 30 seconds earlier, so time outranks the id.
  EXPECT_LT(stepEndTimeCompare(&soon, &a), 0);
  EXPECT_EQ(stepEndTimeCompare(&a, &a), 0);
  // None of these steps was put in the queue, so there is nothing to take out and the result is 0.
  EXPECT_EQ(q.unqueueStep(&a), 0);
  EXPECT_EQ(q.process(&a), 0) << "a step no longer queued is left alone";
}

// The queue holds each step it keeps: a step whose other holders let go
// while it waits for its simulated end stays alive until it leaves the
// queue, on every way out.
TEST_F(KmDaemonTreesTest, SimulatorQueueHoldsItsStepsUntilTheyLeave) {
  // On the heap, with the test holding one reference throughout. Each count below is that one,
  // plus one more while a queue holds the step.
  auto* s = new KmStep;
  s->id(string("h.2.0"));
  s->get_ref("test");
  // Due in an hour: the timer never hands it over during the test.
  s->startTime(time(nullptr) + 3600);
  SimulatorTimeDelayQueue& q = *d->simulator_time_delay_queue;
  // Raises the count from 1 to 2. A second call for the same step must add nothing, or the single
  // release on leaving would not balance it.
  q.queueStep(s);
  EXPECT_EQ(s->display_ref(), 2) << "queueing takes a reference";
  q.queueStep(s);
  EXPECT_EQ(s->display_ref(), 2) << "queueing again keeps the one reference";
  EXPECT_EQ(q.unqueueStep(s), 1);
  EXPECT_EQ(s->display_ref(), 1) << "taking it out releases it";
  // The return value tells whether the step was there: 1 the first time, 0 now. Releasing here as
  // well would take away the test's own reference.
  EXPECT_EQ(q.unqueueStep(s), 0);
  EXPECT_EQ(s->display_ref(), 1) << "a step not queued is not released";
  q.queueStep(s);
  // The step was not filed with the daemon, so process has no work to do for it, but must still
  // drop the queue's reference.
  EXPECT_EQ(q.process(s), 0);
  EXPECT_EQ(s->display_ref(), 1) << "a processed step the daemon does not hold is released";
  {
    // A separate queue, so that its destructor runs at the end of this scope with the step still
    // waiting in it.
    SimulatorTimeDelayQueue own;
    own.queueStep(s);
    EXPECT_EQ(s->display_ref(), 2);
  }
  EXPECT_EQ(s->display_ref(), 1) << "a queue that goes releases what it still holds";
  s->rel_ref("test");
}

}  // namespace
