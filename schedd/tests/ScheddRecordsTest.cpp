// The daemon's step and job records, its job and step classes and the
// per-machine step queues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "net/OutboundTransAction.h"
#include "job/Status.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "ScheddJob.h"
#include "ScheddMachine.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "tests/ScheddTestJobs.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "spool/ObjectQueue.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"

namespace {

// Runs each test with a KmDaemon in place, because constructing it is what makes the framework's
// factories produce the daemon's own record classes. Without it the cast in machine would not find
// a ScheddMachine.
class ScheddRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    d = new KmDaemon(1);
  }
  void TearDown() override {
    // Gives back the reference that each get_machine call returned. This comes before the registry
    // is cleared, and the daemon goes last.
    for (Machine* m : machines) m->rel_ref("test");
    Machine::clearRegistry();
    delete d;
  }
  // A daemon machine record made through the registry's factory.
  ScheddMachine* machine(const char* name) {
    Machine* m = Machine::get_machine(name);
    // Stored before the cast, so the reference is released in TearDown even if the record turns
    // out to be of another class and the caller gets null.
    machines.push_back(m);
    return dynamic_cast<ScheddMachine*>(m);
  }
  KmDaemon* d = nullptr;
  // Holds one entry per call, so a name asked for twice is also released twice.
  std::vector<Machine*> machines;
};

// A transaction that counts its purges.
class CountingTransaction : public OutboundTransAction {
 public:
  // Command 0 is a filler, since these transactions are listed and purged but not sent.
  CountingTransaction(std::vector<int>& log, int tag)
      : OutboundTransAction(0, SockStream), log_(log), tag_(tag) {}
  // Writes down the tag, so the log shows the order of the purges as well as their number.
  void purge() override { log_.push_back(tag_); }
  void do_command() override {}

 private:
  // A reference to the test's vector, which must outlive the transaction.
  std::vector<int>& log_;
  int tag_;
};

TEST_F(ScheddRecordsTest, DaemonInstallsItsRecordClassesAsTheFrameworkFactories) {
  Job* j = Job::createNew();
  EXPECT_NE(dynamic_cast<KmJob*>(j), nullptr);
  // No reference was taken on the new object, so it is deleted directly.
  delete j;
  Step* s = Step::createNew();
  EXPECT_NE(dynamic_cast<KmStep*>(s), nullptr);
  delete s;
  EXPECT_NE(machine("records-factory"), nullptr);
}

TEST_F(ScheddRecordsTest, LastStepReferenceDeletesTheRecordAndSaysSo) {
  KmJob* job = make_test_job("host.1", {"host.1.0"});
  CaptureLog log(D_ALWAYS);
  // The record starts without references. The two taken below are the ones counted, and dropping
  // the second deletes it, so ss must not be used after that.
  auto* ss = new ScheddStep(test_step(job, 0));
  EXPECT_EQ(ss->machineListCount(), 0) << "a step without machines gets no machine arrays";
  EXPECT_EQ(ss->machine_list, nullptr);
  ss->get_stepRef("A");
  ss->get_stepRef("B");
  ss->rel_stepRef("B");
  // A release that leaves references behind prints nothing at this log level.
  EXPECT_EQ(log.text(), "");
  ss->rel_stepRef("A");
  // The message starts with the label given to the release that reached 0, here A, and not with
  // the label of the release before it.
  EXPECT_EQ(log.text(), "A: Step host.1.0 stepRef count decremented to 0. ScheddStep deleted.\n");
  job->rel_ref("test");
}

TEST_F(ScheddRecordsTest, ActiveTransactionsArePurgedInOrderAfterTheListWasEmptied) {
  KmJob* job = make_test_job("host.1", {"host.1.0"});
  auto* ss = new ScheddStep(test_step(job, 0));
  ss->get_stepRef("test");
  std::vector<int> purged;
  auto* a = new CountingTransaction(purged, 1);
  auto* b = new CountingTransaction(purged, 2);
  auto* never = new CountingTransaction(purged, 3);
  // The test's own reference keeps this transaction readable after the purge has dropped the one
  // held by the list.
  a->get_ref("test");
  never->get_ref("test");
  ss->enqueued(a);
  // The list holds the only reference to b, so the purge frees it and b must not be touched
  // afterwards.
  ss->enqueued(b);
  // One reference is the test's and the other belongs to the list.
  EXPECT_EQ(a->display_ref(), 2);
  ss->dequeued(never);
  EXPECT_EQ(never->display_ref(), 1) << "a transaction never listed is left untouched";
  ss->purgeTransActions();
  EXPECT_EQ(purged, (std::vector<int>{1, 2}));
  EXPECT_EQ(ss->activeTransactionCount(), 0);
  EXPECT_EQ(a->display_ref(), 1) << "the list's reference was dropped; b went with its last one";
  // The list is empty by now, so a second purge must add no tags.
  ss->purgeTransActions();
  EXPECT_EQ(purged.size(), 2u);
  a->rel_ref("test");
  never->rel_ref("test");
  ss->rel_stepRef("test");
  job->rel_ref("test");
}

TEST_F(ScheddRecordsTest, ThreadHoldingTheStepForWriteRoutesItToTheSpool) {
  KmJob* job = make_test_job("host.1", {"host.1.0"});
  auto* ss = new ScheddStep(test_step(job, 0));
  ss->get_stepRef("test");
  ss->Lock("test");
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  s.routeFlag(ObjectQueue::kSpoolRouteFlag);
  Element* e = job;
  // If routing tried to take the lock this thread already holds, the test would hang here instead
  // of failing.
  EXPECT_TRUE(s.route(e) && s.endofrecord(1)) << "routing under the step lock must not wait for it";
  ss->UnLock("test");
  // A holder of -1 means that no thread has the step for write, and a semaphore value of 1 means
  // that the lock is free.
  EXPECT_EQ(test_step(job, 0)->writeLockHolder(), -1);
  EXPECT_EQ(test_step(job, 0)->contextLockSemaphore().value(), 1) << "released";
  ss->rel_stepRef("test");
  job->rel_ref("test");
}

TEST_F(ScheddRecordsTest, LocksOnRecordsWithoutAModelObjectReturnAtOnce) {
  CaptureLog log(D_LOCKING);
  // A record built around a null step has no lock to take. The guards below live for one line
  // each, so both the attempt and the release get logged. The record is on the stack and takes no
  // references, so it is never deleted through them.
  ScheddStep ss(nullptr);
  { StepLockGuard write(&ss, TracedLock::WRITE, "x"); }
  { StepLockGuard read(&ss, TracedLock::READ, "x"); }
  ScheddJob sj(nullptr);
  { JobLockGuard write(&sj, TracedLock::WRITE, "x"); }
  std::string t = log.text();
  for (const char* line : {"Attempt to lock null Step exclusive", "Attempt to lock null Step shared",
                           "Attempt to release lock on null Step", "Attempt to lock null Job exclusive",
                           "Attempt to release lock on null Job"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
}

TEST_F(ScheddRecordsTest, CompletedStepCountRestartsWhenARecurringJobReturnsToIdle) {
  KmJob* job = make_test_job("host.2", {"host.2.0", "host.2.1", "host.2.2"});
  auto* sj = new ScheddJob(job);
  sj->get_jobRef("test");
  EXPECT_EQ(job->display_ref(), 2) << "the record holds one job reference";
  // Returns how many steps are still to finish: with three steps the calls give 2, 1 and 0.
  EXPECT_EQ(sj->incrementCompletedCount(), 2);
  EXPECT_EQ(sj->incrementCompletedCount(), 1);
  EXPECT_EQ(sj->incrementCompletedCount(), 0);
  // A nonzero date makes it visible that the return to idle clears it.
  job->completionDate(99);
  sj->restoreJobToIdle();
  // The count starts afresh, so the first completion leaves 2 of the 3 steps again.
  EXPECT_EQ(sj->incrementCompletedCount(), 2);
  EXPECT_EQ(job->completionDate(), 0);
  EXPECT_GT(job->queueDate(), 0);
  CaptureLog log(D_ALWAYS);
  sj->rel_jobRef("last");
  EXPECT_EQ(log.text(), "last: Job host.2, jobRef count decremented to 0. Job deleted.\n");
  // Deleting the record gave back its job reference, leaving the one held by the test.
  EXPECT_EQ(job->display_ref(), 1);
  job->rel_ref("test");
}

TEST_F(ScheddRecordsTest, JobSpoolFieldsTravelOnlyToTheSpool) {
  KmJob* job = make_test_job("host.3", {"host.3.0"});
  // Needs more than 32 bits, so a field cut to 32 bits on the way would come back as 5 and fail.
  job->schedd_flags = 0x100000005ULL;
  job->movespool_step_count = 3;
  // On the second route the fields are expected as 0, the value they keep when the stream does not
  // carry them.
  struct {
    unsigned route;
    uint64_t flags;
    int count;
  } cases[] = {{ObjectQueue::kSpoolRouteFlag, 0x100000005ULL, 3}, {0x2100001fu, 0, 0}};
  for (auto& k : cases) {
    auto* out = new BufferFileDesc;
    CvStream s(out);
    s.encode();
    s.routeFlag(k.route);
    Element* e = job;
    ASSERT_TRUE(s.route(e) && s.endofrecord(1));
    CvStream in(new BufferFileDesc(out->bytes()));
    in.decode();
    // The reader needs the writer's route flag, because the route decides which fields are in the
    // stream.
    in.routeFlag(k.route);
    // Starting from null makes route_decode create the object, which the daemon's factory turns
    // into a KmJob.
    Element* got = nullptr;
    ASSERT_TRUE(Element::route_decode(in, got));
    auto* back = dynamic_cast<KmJob*>(got);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->schedd_flags, k.flags) << std::hex << k.route;
    EXPECT_EQ(back->movespool_step_count, k.count);
    // The id travels on both routes, which shows that the job itself was decoded even where the
    // spool fields are 0.
    EXPECT_EQ(back->id(), job->id());
    release_element(got);
  }
  job->rel_ref("test");
}

TEST_F(ScheddRecordsTest, JobNotificationAsksForMailBeyondErrors) {
  struct {
    std::vector<StepVars::notification_t> steps;
    // A single step that asks for mail on completion gives 1. Steps with never and error give 0,
    // and so does a job without steps.
    int want;
  } cases[] = {
      {{StepVars::NOTIFY_NEVER, StepVars::NOTIFY_ERROR}, 0},
      {{StepVars::NOTIFY_NEVER, StepVars::NOTIFY_COMPLETE}, 1},
      {{}, 0},
  };
  for (auto& k : cases) {
    KmJob* job = make_test_job("host.4", {});
    for (auto n : k.steps) {
      auto* s = new KmStep;
      s->getStepVars().notification(n);
      job->addStep(s);
    }
    EXPECT_EQ(job->jobNotification(), k.want);
    job->rel_ref("test");
  }
}

TEST_F(ScheddRecordsTest, MachineStateFollowsTheStepState) {
  // Several step states share a machine state: a step waiting to be vacated or preempted still
  // counts as running on its machine. Idle and hold have no machine state of their own and give
  // STATE_UNINITIALIZED.
  struct {
    Step::state_code step;
    Status::state_code machine;
  } cases[] = {
      {Step::STATE_PENDING, Status::STATE_PENDING},
      {Step::STATE_STARTING, Status::STATE_READY},
      {Step::STATE_RUNNING, Status::STATE_RUNNING},
      {Step::STATE_VACATE_PENDING, Status::STATE_RUNNING},
      {Step::STATE_PREEMPT_PENDING, Status::STATE_RUNNING},
      {Step::STATE_COMPLETED, Status::STATE_COMPLETED},
      {Step::STATE_REMOVED, Status::STATE_REMOVED},
      {Step::STATE_RESUME_PENDING, Status::STATE_PREEMPTED},
      {Step::STATE_IDLE, Status::STATE_UNINITIALIZED},
      {Step::STATE_HOLD, Status::STATE_UNINITIALIZED},
  };
  for (auto& k : cases) {
    KmStep s;
    s.state(k.step);
    EXPECT_EQ(s.establishMachineState(), k.machine) << Step::stateName(k.step);
  }
}

TEST_F(ScheddRecordsTest, StepsAreFiledOnTheirMachinesByStatusState) {
  KmJob* job = make_test_job("host.5", {"host.5.0"});
  KmStep* step = test_step(job, 0);
  ScheddMachine* m = machine("records-m1");
  ASSERT_NE(m, nullptr);
  {
    Status running;
    running.state(Status::STATE_RUNNING);
    step->machines().add(*m, &running);
  }
  // The local status has gone out of scope, so the tests below work on the one the step keeps for
  // this machine, found by name.
  Status* status = step->machineStatus(m->name());
  ASSERT_NE(status, nullptr);
  auto* ss = new ScheddStep(step);
  ss->get_stepRef("test");
  ASSERT_EQ(ss->machineListCount(), 1);
  EXPECT_EQ(m->queuedStepCount(), 1) << "the record is filed under the status it found";
  // Held for write across the queue changes below and released by hand near the end.
  StepLockGuard stepHold(ss, TracedLock::WRITE, "test");

  struct {
    Status::state_code to;
    // Differs from the requested state in one row: migrate pending is turned into idle, and the
    // step leaves the machine's queue.
    Status::state_code after;
    // Ready and preempt pending keep the step listed, idle and completed take it off. Preempt
    // pending comes last so that the step is listed again for the checks after the loop.
    int listed;
  } cases[] = {
      {Status::STATE_READY, Status::STATE_READY, 1},
      {Status::STATE_MIGRATE_PENDING, Status::STATE_IDLE, 0},
      {Status::STATE_COMPLETED, Status::STATE_COMPLETED, 0},
      {Status::STATE_PREEMPT_PENDING, Status::STATE_PREEMPT_PENDING, 1},
  };
  for (auto& k : cases) {
    EXPECT_EQ(ss->requeueStep(0, k.to), k.after) << Status::stateName(k.to);
    EXPECT_EQ(m->queuedStepCount(), k.listed) << Status::stateName(k.to);
  }
  // The count is 2 after four requeues, so repeated listing and unlisting has not leaked a
  // reference.
  EXPECT_EQ(ss->display_ref(), 2) << "the machine's listing holds one reference";

  ss->dequeueStep(nullptr, status);
  EXPECT_EQ(status->state(), Status::STATE_PREEMPT_PENDING) << "no machine: nothing changes";

  CaptureLog log(D_ALWAYS);
  // The step has one machine, so index 0 is the only valid one. Index 5 is reported in the log and
  // answered with STATE_UNINITIALIZED.
  EXPECT_EQ(ss->enqueueStep(5, Status::STATE_RUNNING), Status::STATE_UNINITIALIZED);
  EXPECT_NE(
      log.text().find("enqueueStep: Unable to find machine object, index(5) for non-idle step host.5.0.\n"),
      std::string::npos);

  std::vector<ScheddStep*> seen;
  // Static so that the callback can reach it without capturing anything.
  static std::vector<ScheddStep*>* sink;
  sink = &seen;
  m->scanQueuedSteps([](ScheddStep* s) { sink->push_back(s); });
  EXPECT_EQ(seen, std::vector<ScheddStep*>{ss});

  ss->dequeueStep(0);
  EXPECT_EQ(m->queuedStepCount(), 0);
  // The step was already taken off by index above. A second removal must not drop a reference the
  // machine no longer holds, or the test's own would be lost.
  m->dequeueStep(ss);
  EXPECT_EQ(ss->display_ref(), 1) << "unlisting a step not listed releases nothing";
  // Must come before the last reference is dropped, since the guard would otherwise unlock a
  // deleted step at the end of the scope.
  stepHold.release();
  ss->rel_stepRef("test");
  job->rel_ref("test");
}

}  // namespace
