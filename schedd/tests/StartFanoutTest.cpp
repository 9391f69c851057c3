// The start order's form by the machines' versions, the oldest version of a
// step's machines, and the per-machine decision of the job commands: who is
// sent a command, who is listed as already failed and what each machine's
// state becomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "history/HistoryFile.h"
#include "job/DispatchUsage.h"
#include "job/Status.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "ScheddJobStartOrder.h"
#include "ScheddMachine.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "TrimJobStepTx.h"
#include "tests/ScheddTestJobs.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"

namespace {

// Holds one job with three steps, of which step 1 is the one placed on machines. Tests call
// place() first, then work on the step, its record ss and the machines, which machine(i) gives in
// the order they were placed.
class StartFanoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    d = new KmDaemon(1);
    job = make_test_job("host.1", {"host.1.0", "host.1.1", "host.1.2"});
  }
  void TearDown() override {
    // The record exists only if the test called place(). It goes before the job because it was
    // built on one of the job's steps.
    if (ss) release_test_record(ss);
    job->rel_ref("test");
    for (Machine* m : machines) m->rel_ref("test");
    // The next test uses the names m0, m1 again and must not meet the machines, and the versions,
    // of this one.
    Machine::clearRegistry();
    delete d;
  }
  // Places step 1 on machines of the given versions, each with the status
  // state given (-1: no status).
  // Machines of one placement are named <prefix>0, <prefix>1, ...; a machine
  // never forgets a version it once knew, so each placement has its own.
  KmStep* place(const std::vector<int>& versions, const std::vector<int>& states = {}, const char* prefix = "m") {
    // Each call replaces ss and appends to machines. A test that places more than once must first
    // give back the earlier record and empty the list, as the oldest-version test does.
    KmStep* step = test_step(job, 1);
    for (size_t i = 0; i < versions.size(); ++i) {
      std::string name = prefix + std::to_string(i);
      Machine* m = Machine::get_machine(name.c_str());
      machines.push_back(m);
      // A version of -1 leaves the machine without one, which is how the tests get a machine of
      // unknown version.
      if (versions[i] != -1) m->setVersion(versions[i]);
      Status st;
      // states may be shorter than versions; the remaining machines keep the state of a new
      // Status.
      if (i < states.size()) st._state = states[i];
      step->machines().add(*dynamic_cast<CvMachine*>(m), &st);
    }
    ss = new ScheddStep(step);
    ss->get_stepRef("test");
    return step;
  }
  ScheddMachine* machine(int i) { return dynamic_cast<ScheddMachine*>(machines[static_cast<size_t>(i)]); }

  KmDaemon* d = nullptr;
  KmJob* job = nullptr;
  ScheddStep* ss = nullptr;
  std::vector<Machine*> machines;
};

// Decodes a start order's buffer as a machine would and counts the steps of the job in it. The
// result is -1 when the bytes do not decode to a job, which keeps a broken buffer apart from a job
// without steps.
int steps_in_buffer(std::vector<char>& buffer, int version) {
  CvStream s(new BufferFileDesc(std::string(buffer.begin(), buffer.end())));
  s.decode();
  s.routeFlag(0xa40000e3u);
  // The buffer was written for this version, and the reading side has to agree on it before
  // decoding.
  s.setCommonVersion(version);
  Element* e = nullptr;
  int n = -1;
  if (Element::route_decode(s, e)) {
    if (auto* j = dynamic_cast<Job*>(e)) {
      n = 0;
      Job::cursor_t c = nullptr;
      for (Step* st = j->getFirstJobStep(c); st; st = j->getNextJobStep(c)) ++n;
    }
  }
  // Released even when decoding failed, since an element may already have been made by then.
  if (e) release_element(e);
  return n;
}

// Versions 230, 221 and 225 give 221. A single machine of unknown version makes the result -1
// wherever it stands in the list, so a step is never taken to be newer than what is known of its
// machines.
TEST_F(StartFanoutTest, OldestVersionIsTheLowestAndUnknownWins) {
  struct Case {
    std::vector<int> versions;
    int oldest;
  } cases[] = {{{230, 221, 225}, 221}, {{230, -1, 225}, -1}, {{-1, 230}, -1}, {{219}, 219}};
  int n = 0;
  for (const Case& c : cases) {
    std::string prefix = "case" + std::to_string(n++) + "-";
    KmStep* step = place(c.versions, {}, prefix.c_str());
    step->updateOldestCVVersion();
    EXPECT_EQ(step->getOldestCVVersion(), c.oldest);
    // All rounds use the same step, so the machines of this one must leave it before the next are
    // added. Setting ss to null keeps TearDown from releasing a record whose reference is already
    // given back.
    ss->rel_stepRef("test");
    ss = nullptr;
    step->machines().clear();
    for (Machine* m : machines) m->rel_ref("test");
    machines.clear();
  }
  // Step 0 was never placed, so there is no machine to take a version from and the 225 set by hand
  // has to survive.
  KmStep* bare = test_step(job, 0);
  bare->setOldestCVVersion(225);
  bare->updateOldestCVVersion();
  EXPECT_EQ(bare->getOldestCVVersion(), 225) << "a step without machines keeps its version";
}

// The order carries either the job itself or an encoded buffer, and the change is exactly at 220:
// 219 and the unknown version -1 get the job, 220 and later the buffer.
TEST_F(StartFanoutTest, OrderCarriesTheJobBelow220AndABufferWithTheOneStepFrom220) {
  struct Case {
    int oldest;
    bool whole_job;
  } cases[] = {{-1, true}, {219, true}, {220, false}, {CV_PROTOCOL_VERSION, false}};
  KmStep* step = place({CV_PROTOCOL_VERSION});
  for (const Case& c : cases) {
    // Set by hand while the machine keeps its current version, which shows that the order goes by
    // the version recorded on the step.
    step->setOldestCVVersion(c.oldest);
    // The record is locked while the order is built and unlocked before the order is looked at.
    ss->Lock("test");
    auto* order = new ScheddJobStartOrder(step, 1);
    ss->UnLock("test");
    order->get_ref("test");
    EXPECT_EQ(order->getStepId(), string("host.1.1"));
    EXPECT_EQ(order->get_oldest_cv_version(), c.oldest);
    EXPECT_EQ(order->getJob() != nullptr, c.whole_job) << c.oldest;
    EXPECT_EQ(order->get_job_buffer().empty(), c.whole_job) << c.oldest;
    if (!c.whole_job) {
      // The job has three steps; a count of 1 shows that the others were left out while encoding.
      EXPECT_EQ(steps_in_buffer(order->get_job_buffer(), c.oldest), 1);
    }
    order->rel_ref("test");
  }
  // Building the order must not leave the step marked as write-locked, whichever form was chosen.
  EXPECT_EQ(step->writeLockHolder(), -1) << "the write-lock holder is given back";
}

// The filter turns away only steps with another id. The job has to pass, or the step inside it
// would never be reached.
TEST_F(StartFanoutTest, TrimAdmitsEverythingButTheOtherSteps) {
  TrimJobStepTx trim(string("host.1.1"));
  EXPECT_EQ(trim.enableRoute(test_step(job, 1)), 1);
  EXPECT_EQ(trim.enableRoute(test_step(job, 0)), 0);
  EXPECT_EQ(trim.enableRoute(job), 1);
}

// Each row gives a command and a machine state, then whether the machine is sent the command,
// whether it is listed as failed, the return value and the state afterwards. The return value does
// not follow from the lists: a verify to a running machine is sent and gives 1, a kill to it is
// sent and gives 0, and a vacate to a rejected machine lists it as failed yet gives 0.
TEST_F(StartFanoutTest, EachCommandChoosesItsMachinesByTheirState) {
  using S = Status;
  struct Case {
    int cmd;
    int state;
    bool sent;
    bool failed;
    int done;
    int after;
  } cases[] = {
      {KillJobCmd, S::STATE_IDLE, false, true, 1, S::STATE_REMOVED},
      {KillJobCmd, S::STATE_MACHINE_DOWN, false, true, 1, S::STATE_REMOVED},
      {KillJobCmd, S::STATE_COMPLETED, false, true, 1, S::STATE_COMPLETED},
      {KillJobCmd, S::STATE_RUNNING, true, false, 0, S::STATE_REMOVE_PENDING},
      {KillJobCmd, S::STATE_PENDING, true, false, 0, S::STATE_REMOVE_PENDING},
      {KillJobCmd, S::STATE_VACATED, false, false, 0, S::STATE_VACATED},
      {VerifyJobCmd, S::STATE_IDLE, false, true, 1, S::STATE_IDLE},
      {VerifyJobCmd, S::STATE_RUNNING, true, false, 1, S::STATE_RUNNING},
      {VacateJobCmd, S::STATE_IDLE, false, true, 1, S::STATE_IDLE},
      {VacateJobCmd, S::STATE_COMPLETED, false, true, 1, S::STATE_IDLE},
      {VacateJobCmd, S::STATE_MACHINE_DOWN, false, true, 1, S::STATE_IDLE},
      {VacateJobCmd, S::STATE_READY, true, false, 0, S::STATE_VACATE_PENDING},
      {VacateJobCmd, S::STATE_REJECTED, false, true, 0, S::STATE_REJECTED},
      {VacateJobCmd, S::STATE_REMOVE_PENDING, false, false, 0, S::STATE_REMOVE_PENDING},
      {CompleteJobCmd, S::STATE_IDLE, false, false, 1, S::STATE_COMPLETED},
      {CompleteJobCmd, S::STATE_REMOVED, false, false, 1, S::STATE_COMPLETED},
      {CompleteJobCmd, S::STATE_COMPLETED, false, false, 1, S::STATE_COMPLETED},
      {CompleteJobCmd, S::STATE_RUNNING, true, false, 0, S::STATE_RUNNING},
      {SignalJobCmd, S::STATE_IDLE, true, false, 1, S::STATE_IDLE},
      {JobPreemptCmd, S::STATE_RUNNING, false, false, 1, S::STATE_RUNNING},
  };
  KmStep* step = place({CV_PROTOCOL_VERSION});
  Status* st = step->machineStatus("m0");
  ASSERT_NE(st, nullptr);
  // Held for write over the whole table, because the calls change the machine's state under the
  // step's record.
  StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
  for (const Case& c : cases) {
    // Written straight into the field, so that each row starts in its state without going through
    // a transition.
    st->_state = c.state;
    // New lists for each row, since the checks below compare their sizes with one entry.
    Vector<string> dest(0, 5), failed(0, 5);
    int done = d->getDestinationNodes(c.cmd, ss, machine(0), st, dest, failed);
    std::string what = std::string(command_name(c.cmd)) + " on " + Status::stateName(static_cast<S::state_code>(c.state));
    EXPECT_EQ(dest.size() == 1, c.sent) << what;
    EXPECT_EQ(failed.size() == 1, c.failed) << what;
    EXPECT_EQ(done, c.done) << what;
    EXPECT_EQ(st->state(), c.after) << what;
    // Takes the machine back to idle through the record before the next row, which itself sets
    // nothing but _state.
    ss->requeueStep(machine(0), st, S::STATE_IDLE);
  }
}

// A machine that went down gets no kill or vacate; with detailed
// accounting (the daemon's for machines below version 220, else the
// step's) its dispatch records the vacate.
TEST_F(StartFanoutTest, MachineDownRecordsAVacateEventOnlyWithDetailedAccounting) {
  // Each row asks for detail on one side only, so reading the wrong side would show. At 219 the
  // daemon's flags give 1 event and the step's alone give 0; at the current version it is the
  // other way round.
  struct Case {
    int oldest;
    int daemon_flags;
    int step_flags;
    int events;
  } cases[] = {
      {219, HistoryFile::A_ON | HistoryFile::A_DETAIL, 0, 1},
      {219, HistoryFile::A_ON, Step::ACCTING_DETAIL, 0},
      {CV_PROTOCOL_VERSION, HistoryFile::A_ON, Step::ACCTING_DETAIL, 1},
      {CV_PROTOCOL_VERSION, HistoryFile::A_ON | HistoryFile::A_DETAIL, Step::ACCTING_ON, 0},
  };
  KmStep* step = place({CV_PROTOCOL_VERSION});
  Status* st = step->machineStatus("m0");
  ASSERT_NE(st, nullptr);
  StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
  for (int cmd : {KillJobCmd, VacateJobCmd}) {
    for (const Case& c : cases) {
      std::string what = std::string(command_name(cmd)) + " oldest " + std::to_string(c.oldest) + " daemon " +
                         std::to_string(c.daemon_flags) + " step " + std::to_string(c.step_flags);
      // A new usage for each round, so that its event count starts at zero and shows this call
      // alone.
      auto* du = new DispatchUsage;
      st->dispatchUsage(du);
      st->_state = Status::STATE_MACHINE_DOWN;
      step->setOldestCVVersion(c.oldest);
      step->acctFlags(c.step_flags);
      d->accountingFlags = c.daemon_flags;
      Vector<string> dest(0, 5), failed(0, 5);
      EXPECT_EQ(d->getDestinationNodes(cmd, ss, machine(0), st, dest, failed), 1) << what;
      EXPECT_EQ(dest.size(), 0) << what;
      EXPECT_EQ(failed.size(), 1) << what;
      // ASSERT rather than EXPECT, because event(0) is read next and must exist.
      ASSERT_EQ(du->eventCount(), c.events) << what;
      if (c.events) {
        EXPECT_EQ(std::string(du->event(0)->event_name.c_str()), "vacated") << what;
      }
      // Detached before the machine is requeued, so the next round starts without this usage.
      st->dispatchUsage(nullptr);
      ss->requeueStep(machine(0), st, Status::STATE_IDLE);
    }
  }
}

TEST_F(StartFanoutTest, NoAllocateStepsGetNoKillAndQueuedVerifiesAreNotRepeated) {
  KmStep* step = place({CV_PROTOCOL_VERSION}, {Status::STATE_RUNNING});
  Status* st = step->machineStatus("m0");
  Vector<string> dest(0, 5), failed(0, 5);
  StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
  // The machine is running, a state in which a kill is otherwise sent. With the flag set the call
  // gives 1 and puts the machine in neither list.
  step->setFlag(Step::FLAG_NO_ALLOCATE);
  EXPECT_EQ(d->getDestinationNodes(KillJobCmd, ss, machine(0), st, dest, failed), 1);
  EXPECT_EQ(dest.size() + failed.size(), 0);
  // Cleared again so that the verify below is held back by the machine's flag alone.
  step->clearFlag(Step::FLAG_NO_ALLOCATE);
  // The flags are kept per machine, by its index in the step. Without this one a verify to a
  // running machine would be sent.
  ss->mach_flags[0] = 0x10;
  EXPECT_EQ(d->getDestinationNodes(VerifyJobCmd, ss, machine(0), st, dest, failed), 1);
  EXPECT_EQ(dest.size() + failed.size(), 0) << "a verify still queued is not sent again";
}

// Goes through sendCommands for the whole step instead of asking for one machine. With both
// machines idle there is nobody to send to, so the call succeeds at once and the new state is set
// on each of them.
TEST_F(StartFanoutTest, CompleteOnIdleMachinesSendsNothingAndCompletesThem) {
  KmStep* step = place({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION}, {Status::STATE_IDLE, Status::STATE_IDLE});
  StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
  EXPECT_EQ(d->sendCommands(ss, step, CompleteJobCmd, nullptr), 1);
  EXPECT_EQ(step->machineStatus("m0")->state(), Status::STATE_COMPLETED);
  EXPECT_EQ(step->machineStatus("m1")->state(), Status::STATE_COMPLETED);
}

}  // namespace

namespace {
TEST_F(StartFanoutTest, ARefusedDispatchLeavesTheMachinesWithoutTheStep) {
  KmStep* step = place({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
  // The record's machine list is made before the step is marked pending, as the dispatch works on
  // the machines of the record.
  ss->createMachineList();
  ASSERT_EQ(d->markStepPending(ss), 1);
  EXPECT_EQ(step->state(), Step::STATE_PENDING);
  EXPECT_EQ(machine(0)->queuedStepCount(), 1);
  // Has to undo what markStepPending did: the step goes back to idle and is taken off the queue of
  // each machine, the second as well as the first.
  d->scheddRejectStep(ss);
  EXPECT_EQ(step->state(), Step::STATE_IDLE);
  EXPECT_EQ(machine(0)->queuedStepCount(), 0);
  EXPECT_EQ(machine(1)->queuedStepCount(), 0);
  // A second dispatch lists the step once on each machine.
  ASSERT_EQ(d->markStepPending(ss), 1);
  // A count of 2 would mean that an entry of the refused dispatch had stayed or that the step was
  // listed twice.
  EXPECT_EQ(machine(0)->queuedStepCount(), 1);
}
}  // namespace

namespace {
TEST_F(StartFanoutTest, StartingWaitsForEveryMachineAndRunningForTheMaster) {
  KmStep* step =
      place({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION}, {Status::STATE_READY, Status::STATE_PENDING});
  // The lock is held over all the calls below, and the states are changed by hand in between.
  ss->Lock("test");
  step->state(Step::STATE_PENDING);
  d->tryToEnqueue(ss);
  EXPECT_EQ(step->state(), Step::STATE_PENDING) << "one machine is still pending";
  step->machineStatus("m1")->_state = Status::STATE_READY;
  // Both machines are ready now, so the same call that did nothing before moves the step on to
  // starting.
  d->tryToEnqueue(ss);
  EXPECT_EQ(step->state(), Step::STATE_STARTING);
  // A batch step runs when its master machine (the first) runs.
  step->machineStatus("m1")->_state = Status::STATE_RUNNING;
  // Only m1 runs so far. It is not the master, so the step stays in starting and its start count
  // at 0.
  d->markStepRunning(ss);
  EXPECT_EQ(step->state(), Step::STATE_STARTING);
  EXPECT_EQ(step->startCount(), 0);
  step->machineStatus("m0")->_state = Status::STATE_RUNNING;
  d->markStepRunning(ss);
  EXPECT_EQ(step->state(), Step::STATE_RUNNING);
  EXPECT_EQ(step->startCount(), 1);
  // The call is made whenever a machine reports, so repeating it on a running step must leave the
  // count at 1.
  d->markStepRunning(ss);
  EXPECT_EQ(step->startCount(), 1) << "a running step is not counted again";
  ss->UnLock("test");
}
}  // namespace
