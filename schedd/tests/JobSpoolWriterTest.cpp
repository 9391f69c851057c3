// The spool rewrites of a job whose steps are held by different threads:
// each holder posts the job and goes on holding its step, nobody waits for
// the other, and the spool ends with what both steps reached. A job that is
// terminated is not written back, nor is one whose record is not stored yet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "JobSpoolWriter.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "ScheddJob.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "tests/ScheddTestJobs.h"
#include "spool/JobQueue.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/TempDir.h"

namespace {

void ignore_failure(const char*) {}

std::vector<Job*>& scanned() {
  static std::vector<Job*> jobs;
  return jobs;
}
int collect(Job* j) {
  j->get_ref("test");
  scanned().push_back(j);
  return 0;
}

class JobSpoolWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    ASSERT_FALSE(dir.path().empty());
    d = new KmDaemon(1);
    d->jobQueue = new JobQueue(dir.path().c_str(), 0x42, 0660, ignore_failure);
    job = make_test_job("host.5", {"host.5.0", "host.5.1"});
    job->queueKey(5);
    ASSERT_EQ(d->jobQueue->store(*job), 0);
    ASSERT_EQ(d->insertJob(job, 0), 0);
  }
  void TearDown() override {
    d->spool_writer->stop(30000);
    for (Job* j : scanned()) j->rel_ref("test");
    scanned().clear();
    job->rel_ref("test");
    Machine::clearRegistry();
    delete d->jobQueue;
    d->jobQueue = nullptr;
    delete d;
  }
  // The spooled states of the job's steps, in step order (empty: no record).
  std::vector<int> spooled_states() {
    for (Job* j : scanned()) j->rel_ref("test");
    scanned().clear();
    JobQueue q(dir.path().c_str(), 0x42, 0660, ignore_failure);
    q.scan(collect);
    std::vector<int> states;
    for (Job* j : scanned()) {
      Job::cursor_t c = nullptr;
      for (Step* s = j->getFirstJobStep(c); s; s = j->getNextJobStep(c)) states.push_back(s->state());
    }
    return states;
  }

  TempDir dir{"spoolwriter"};
  KmDaemon* d = nullptr;
  KmJob* job = nullptr;
};

TEST_F(JobSpoolWriterTest, HoldersOfSiblingStepsPostTheirJobWithoutWaitingForEachOther) {
  // Each holder keeps its step until both have posted: a post that wrote
  // the job itself would wait for the sibling's lock and never get there.
  std::mutex m;
  std::condition_variable cv;
  int posted = 0;
  std::atomic<int> both_posted{0};
  auto hold_and_store = [&](int i, Step::state_code state) {
    ScheddStep* ss = d->findStep(test_step(job, i)->id(), "test");
    ASSERT_NE(ss, nullptr);
    ss->Lock("test");
    ss->step->state(state);
    d->startPreserveStepThread(ss->step);
    {
      std::unique_lock<std::mutex> g(m);
      ++posted;
      cv.notify_all();
      if (cv.wait_for(g, std::chrono::seconds(30), [&] { return posted == 2; })) ++both_posted;
    }
    // Held a while longer, so that the writer is likely at work meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ss->UnLock("test");
    ss->rel_stepRef("test");
  };
  std::thread a(hold_and_store, 0, Step::STATE_RUNNING);
  std::thread b(hold_and_store, 1, Step::STATE_COMPLETED);
  a.join();
  b.join();
  EXPECT_EQ(both_posted, 2) << "a holder waited for its sibling's step";
  ASSERT_TRUE(d->spool_writer->drain(30000));
  d->spool_writer->post(job);  // the last write sees both steps as they ended
  ASSERT_TRUE(d->spool_writer->drain(30000));
  EXPECT_EQ(spooled_states(), (std::vector<int>{Step::STATE_RUNNING, Step::STATE_COMPLETED}));
}

TEST_F(JobSpoolWriterTest, TheOnlyStepOfItsJobIsStoredEndedBeforeAnyoneIsTold) {
  KmJob* single = make_test_job("host.6", {"host.6.0"});
  single->queueKey(6);
  ASSERT_EQ(d->jobQueue->store(*single), 0);
  ASSERT_EQ(d->insertJob(single, 0), 0);
  // Only a write made on the completing thread reaches the spool.
  d->spool_writer->stop(30000);
  ScheddStep* ss = d->findStep(string("host.6.0"), "test");
  ASSERT_NE(ss, nullptr);
  {
    StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
    ss->step->state(Step::STATE_RUNNING);
    // No central manager to tell, and no job end that would take the
    // record out of the spool before it is read.
    ss->flags |= DONT_TELL_NEGOTIATOR | INITIALIZING;
    d->completeStep(ss, Step::STATE_COMPLETED);
  }
  ss->rel_stepRef("test");
  spooled_states();
  Step* stored = nullptr;
  for (Job* j : scanned()) {
    Job::cursor_t c = nullptr;
    if (j->id() == string("host.6")) stored = j->getFirstJobStep(c);
  }
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->state(), Step::STATE_COMPLETED);
  single->rel_ref("test");
}

TEST_F(JobSpoolWriterTest, ATerminatedJobIsNotWrittenBack) {
  for (int i = 0; i < 20; ++i) d->startPreserveStepThread(test_step(job, 0));
  d->terminateJob(job, 1, 0);
  ASSERT_TRUE(d->spool_writer->drain(30000));
  EXPECT_TRUE(spooled_states().empty());
  d->startPreserveStepThread(test_step(job, 0));
  ASSERT_TRUE(d->spool_writer->drain(30000));
  EXPECT_TRUE(spooled_states().empty()) << "a post after the end writes nothing";
}

TEST_F(JobSpoolWriterTest, AJobWithoutARecordYetGetsNoneFromARewrite) {
  // An arriving job is in the trees before its files have come and its
  // record is stored: a rewrite meanwhile must not make the record appear.
  ASSERT_EQ(d->jobQueue->terminate(*job), 0);
  for (int i = 0; i < 5; ++i) d->startPreserveStepThread(test_step(job, i % 2));
  ASSERT_TRUE(d->spool_writer->drain(30000));
  EXPECT_TRUE(spooled_states().empty());
  ASSERT_EQ(d->jobQueue->storeNew(*job), 0);
  int first_state = test_step(job, 0)->state();
  ScheddStep* ss = d->findStep(test_step(job, 1)->id(), "test");
  ASSERT_NE(ss, nullptr);
  ss->Lock("test");
  ss->step->state(Step::STATE_RUNNING);
  d->startPreserveStepThread(ss->step);
  ss->UnLock("test");
  ss->rel_stepRef("test");
  ASSERT_TRUE(d->spool_writer->drain(30000));
  EXPECT_EQ(spooled_states(), (std::vector<int>{first_state, Step::STATE_RUNNING}));
}

TEST_F(JobSpoolWriterTest, AnotherSchedulersJobStaysWhenTheSchedulerIsChecked) {
  job->schedulerId(string("external.scheduler"));
  string id = job->id();
  EXPECT_EQ(d->terminateJob(job, 0, 1), 0);
  ScheddJob* sj = d->findJob(id);
  ASSERT_NE(sj, nullptr) << "the other scheduler ends its own job";
  sj->rel_jobRef("test");
  EXPECT_EQ(spooled_states().size(), 2u);
  d->terminateJob(job, 0, 0);
  sj = d->findJob(id);
  EXPECT_EQ(sj, nullptr);
  if (sj) sj->rel_jobRef("test");
  EXPECT_TRUE(spooled_states().empty());
}

}  // namespace

namespace {
// A step stored as if it were in another state: the record says that
// state, the step keeps its own, its previous state and its change time.
// A failed write is logged and changes nothing either.
TEST_F(JobSpoolWriterTest, AStepStoredAsIfInAStateKeepsItsOwn) {
  ScheddStep* ss = d->findStep(test_step(job, 1)->id(), "test");
  ASSERT_NE(ss, nullptr);
  StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
  Step* step = ss->step;
  step->state(Step::STATE_PENDING);
  step->state(Step::STATE_RUNNING);
  time_t changed = step->stateTime();
  for (int state : {int(Step::STATE_COMPLETED), int(Step::STATE_RUNNING)}) {
    d->storeCompleteStepStatus(step, state);
    EXPECT_EQ(step->state(), Step::STATE_RUNNING) << state;
    EXPECT_EQ(step->previousState(), Step::STATE_PENDING) << state;
    EXPECT_EQ(step->stateTime(), changed) << state;
    EXPECT_EQ(spooled_states(), (std::vector<int>{Step::STATE_IDLE, state}));
  }
  ASSERT_EQ(d->jobQueue->terminate(*job), 0);
  CaptureLog log(D_ALWAYS);
  d->storeCompleteStepStatus(step, Step::STATE_REMOVED);
  EXPECT_NE(log.text().find("storeCompleteStepStatus: Cannot store updated step host.5.1, errno = "),
            std::string::npos)
      << log.text();
  EXPECT_EQ(step->state(), Step::STATE_RUNNING);
  stepHold.release();
  ss->rel_stepRef("test");
}
}  // namespace
