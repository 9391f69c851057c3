// The step state machine as a table: the step's state before, the machines'
// states, the state one machine reports, and what follows: the step's state
// after, the reporting machine's state after, the notices to the central
// manager and the orders to the execution daemons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/common/JobStateChangeRmEvent.h"
#include "config/CvMachine.h"
#include "api/common/SchedulerRegistrationManager.h"
#include "fwork/AllCommands.h"
#include "fwork/HierarchicalCommunique.h"
#include "net/OutboundTransAction.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "StatusUpdateInboundTransaction.h"
#include "tests/ScheddTestJobs.h"
#include "thread/Thread.h"

namespace {

// Records the state of every state-change event instead of delivering it.
class RecordingRegistrations : public SchedulerRegistrationManager {
 public:
  // Copies the state out before touching the references, because dropping the last reference may
  // free the event. The get and release pair lets an event go that nobody else holds. Events of
  // other types pass through the same pair but leave no entry in states.
  void queueEvent(RmEvent* event) override {
    if (auto* e = dynamic_cast<JobStateChangeRmEvent*>(event)) states.push_back(e->state);
    event->get_ref("test");
    event->rel_ref("test");
  }
  std::vector<int> states;
};

// Records what the daemon would send instead of sending it.
class RecordingDaemon : public KmDaemon {
 public:
  // The base constructor has already made a registrations object, so that one is deleted before
  // the recorder takes its place. The sink captures this and writes into the notices member, so
  // the daemon has to stay at its address while the sink is set; the fixture therefore keeps it on
  // the heap.
  RecordingDaemon() : KmDaemon(1) {
    delete _scheduler_registrations;
    _scheduler_registrations = events = new RecordingRegistrations;
    cmNotices().setSink([this](OutboundTransAction* t) {
      notices.push_back(t->command());
      return 1;
    });
  }
  // A second, typed pointer to the object in _scheduler_registrations, not a second object, so it
  // must not be deleted separately.
  RecordingRegistrations* events;
  // Keeps the command number and drops the other arguments, so a test can tell which orders were
  // given and in what sequence, but not which machines they were meant for.
  void sendHierJobCmd(HierarchicalCommunique*, const string&, int cmd, Vector<string>*, long, int,
                      int*) override {
    orders.push_back(cmd);
  }
  // Command numbers in the order in which the sink received them. A test that checks several
  // reports on one daemon has to clear this between them.
  std::vector<int> notices;
  std::vector<int> orders;
};

using S = Step::state_code;
using M = Status::state_code;

// The rows of kCases fill these fields by position, so a new or moved field means changing each
// row too.
struct Case {
  const char* what;
  S before;
  std::vector<M> machines;  // the statuses before the report
  // Zero-based, and smaller than the size of machines, since it is used unchecked to index the
  // fixture's machines and the step's machine_list.
  int index;                // the reporting machine
  M reported;
  bool interactive;
  S after;
  // This can differ from the reported state, because handling the report may move the machine on:
  // a batch step's machine that reports VACATED ends up IDLE.
  M machine_after;
  // Compared as a whole with what was recorded, so number and order count too, and an empty list
  // means that nothing may be sent.
  std::vector<int> notices;
  std::vector<int> orders;
};

// Holds a recording daemon, a job with the single step host.1.0 and the machines given to it.
// SetUp leaves the step without machines and ss null; a test calls place first and then works on
// ss.
class StepStateMachineBase : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    d = new RecordingDaemon;
    job = make_test_job("host.1", {"host.1.0"});
  }
  // Takes things down from the outside in: the step record before the job whose step it wraps,
  // then the machine references, then the registry, so that the next test does not meet these
  // machines under the same names. ss is still null if the test did not call place.
  void TearDown() override {
    if (ss) release_test_record(ss);
    job->rel_ref("test");
    for (Machine* m : machines) m->rel_ref("test");
    Machine::clearRegistry();
    delete d;
  }
  KmStep* place(const std::vector<M>& states, S state, bool interactive) {
    KmStep* step = test_step(job, 0);
    // The whole table runs with this flag set, including the rows in which a vacated or rejected
    // step goes back to IDLE.
    step->getStepVars().setFlag(STEPVARS_FLAG_RESTART);
    if (interactive) job->stepType(Job::INTERACTIVE);
    for (size_t i = 0; i < states.size(); ++i) {
      // Numeric names: the machine record resolves its name, and a name
      // that only DNS could answer makes the test wait for its timeout.
      std::string name = "192.0.2." + std::to_string(i + 1);
      Machine* m = Machine::get_machine(name.c_str());
      // Remembered so that TearDown can give the reference back; the position in this vector is
      // also the index the cases use.
      machines.push_back(m);
      Status st;
      // Written straight into the field, so that nothing the state() setter does takes part in
      // laying out the start position.
      st._state = states[i];
      // The step keeps a copy of st, which is why a local may be passed by address. The cast to a
      // reference throws if the registry returned some other kind of machine.
      step->machines().add(*dynamic_cast<CvMachine*>(m), &st);
    }
    step->state(state);
    ss = new ScheddStep(step);
    ss->get_stepRef("test");
    return step;
  }
  // Looks the status up by name in the step itself, so it shows what the step holds after the
  // report and not a value saved earlier.
  M machine_state(int i) {
    return test_step(job, 0)->machineStatus(machines[static_cast<size_t>(i)]->name())->state();
  }

  RecordingDaemon* d = nullptr;
  KmJob* job = nullptr;
  ScheddStep* ss = nullptr;
  std::vector<Machine*> machines;
};

class StepStateMachineTest : public StepStateMachineBase, public ::testing::WithParamInterface<Case> {};

// Plays one report in two moves under the step's lock: the reported state is stored in the
// machine's status, then jobStatusCommand works out the consequences. For the vacated batch row
// the stored RUNNING becomes VACATED, and the call then leaves step and machine IDLE, with one
// JobVacatedCmd notice and one RmStartdFilesTx order.
TEST_P(StepStateMachineTest, AReportMovesTheStepAsTheTableSays) {
  const Case& c = GetParam();
  KmStep* step = place(c.machines, c.before, c.interactive);
  ss->Lock("test");
  Status* st = step->machineStatus(machines[static_cast<size_t>(c.index)]->name());
  // Has to come before jobStatusCommand, which is passed the machine and the step but not the
  // reported state, and so must find it here.
  st->state(c.reported);
  d->jobStatusCommand(ss->machine_list[c.index], ss);
  ss->UnLock("test");
  EXPECT_EQ(step->state(), c.after) << c.what << ": step is " << Step::stateName(step->state());
  EXPECT_EQ(machine_state(c.index), c.machine_after)
      << c.what << ": machine is " << Status::stateName(machine_state(c.index));
  EXPECT_EQ(d->notices, c.notices) << c.what;
  EXPECT_EQ(d->orders, c.orders) << c.what;
}

// Pairs of rows show what a move depends on. READY from machine 0 turns {PENDING, PENDING} into
// {READY, PENDING} and the step stays PENDING; READY from machine 1 turns {READY, PENDING} into
// {READY, READY} and it becomes STARTING. Where a report moves the step to COMPLETED, REMOVED or
// IDLE, a notice goes out and RmStartdFilesTx is ordered. While another machine still runs, as in
// the rejection by one of two, the step waits in a pending state and no notice is sent.
const Case kCases[] = {
    {"first of two ready leaves it pending",
     S::STATE_PENDING,
     {M::STATE_PENDING, M::STATE_PENDING},
     0,
     M::STATE_READY,
     false,
     S::STATE_PENDING,
     M::STATE_READY,
     {},
     {}},
    {"the last ready makes it starting",
     S::STATE_PENDING,
     {M::STATE_READY, M::STATE_PENDING},
     1,
     M::STATE_READY,
     false,
     S::STATE_STARTING,
     M::STATE_READY,
     {},
     {}},
    {"master running before any ready runs it",
     S::STATE_PENDING,
     {M::STATE_PENDING, M::STATE_PENDING},
     0,
     M::STATE_RUNNING,
     false,
     S::STATE_RUNNING,
     M::STATE_RUNNING,
     {JobStartedCmd},
     {}},
    {"ready while starting changes nothing",
     S::STATE_STARTING,
     {M::STATE_READY},
     0,
     M::STATE_READY,
     false,
     S::STATE_STARTING,
     M::STATE_READY,
     {},
     {}},
    {"running while starting runs it",
     S::STATE_STARTING,
     {M::STATE_READY},
     0,
     M::STATE_RUNNING,
     false,
     S::STATE_RUNNING,
     M::STATE_RUNNING,
     {JobStartedCmd},
     {}},
    {"ready of an interactive step runs it",
     S::STATE_PENDING,
     {M::STATE_PENDING},
     0,
     M::STATE_READY,
     true,
     S::STATE_RUNNING,
     M::STATE_READY,
     {JobStartedCmd},
     {}},
    {"completion of a serial step ends it",
     S::STATE_RUNNING,
     {M::STATE_RUNNING},
     0,
     M::STATE_COMPLETED,
     false,
     S::STATE_COMPLETED,
     M::STATE_COMPLETED,
     {JobCompletedCmd},
     {RmStartdFilesTx}},
    {"vacated batch step goes back to the queue",
     S::STATE_RUNNING,
     {M::STATE_RUNNING},
     0,
     M::STATE_VACATED,
     false,
     S::STATE_IDLE,
     M::STATE_IDLE,
     {JobVacatedCmd},
     {RmStartdFilesTx}},
    {"vacated interactive step is removed",
     S::STATE_RUNNING,
     {M::STATE_RUNNING},
     0,
     M::STATE_VACATED,
     true,
     S::STATE_REMOVED,
     M::STATE_REMOVED,
     {JobRemovedCmd},
     {RmStartdFilesTx}},
    {"canceled running step is removed",
     S::STATE_RUNNING,
     {M::STATE_RUNNING},
     0,
     M::STATE_CANCELED,
     false,
     S::STATE_REMOVED,
     M::STATE_REMOVED,
     {JobRemovedCmd},
     {RmStartdFilesTx}},
    {"rejected batch step is rejected",
     S::STATE_RUNNING,
     {M::STATE_RUNNING},
     0,
     M::STATE_REJECTED,
     false,
     S::STATE_IDLE,
     M::STATE_IDLE,
     {JobRejectedCmd},
     {RmStartdFilesTx}},
    {"machine down vacates a batch step at once",
     S::STATE_STARTING,
     {M::STATE_READY},
     0,
     M::STATE_MACHINE_DOWN,
     false,
     S::STATE_IDLE,
     M::STATE_IDLE,
     {JobVacatedCmd},
     {RmStartdFilesTx}},
    {"rejected by one of two machines: the other is told to vacate",
     S::STATE_RUNNING,
     {M::STATE_RUNNING, M::STATE_RUNNING},
     1,
     M::STATE_REJECTED,
     false,
     S::STATE_REJECT_PENDING,
     M::STATE_IDLE,
     {},
     {VacateJobCmd}},
    {"removed report of an idle step removes it",
     S::STATE_IDLE,
     {M::STATE_IDLE},
     0,
     M::STATE_REMOVED,
     false,
     S::STATE_REMOVED,
     M::STATE_REMOVED,
     {JobRemovedCmd},
     {RmStartdFilesTx}},
    {"rejected report of an idle batch step changes nothing",
     S::STATE_IDLE,
     {M::STATE_IDLE},
     0,
     M::STATE_REJECTED,
     false,
     S::STATE_IDLE,
     M::STATE_REJECTED,
     {},
     {}},
    {"last machine of a completing step completes it",
     S::STATE_COMPLETE_PENDING,
     {M::STATE_COMPLETED, M::STATE_RUNNING},
     1,
     M::STATE_COMPLETED,
     false,
     S::STATE_COMPLETED,
     M::STATE_COMPLETED,
     {JobCompletedCmd},
     {RmStartdFilesTx}},
    {"a running machine of a completing step is waited for",
     S::STATE_COMPLETE_PENDING,
     {M::STATE_COMPLETED, M::STATE_RUNNING},
     1,
     M::STATE_RUNNING,
     false,
     S::STATE_COMPLETE_PENDING,
     M::STATE_RUNNING,
     {},
     {}},
    {"still running while being removed: killed again",
     S::STATE_REMOVE_PENDING,
     {M::STATE_RUNNING},
     0,
     M::STATE_RUNNING,
     false,
     S::STATE_REMOVE_PENDING,
     M::STATE_REMOVE_PENDING,
     {},
     {KillJobCmd}},
    {"removed while being removed ends it",
     S::STATE_REMOVE_PENDING,
     {M::STATE_REMOVE_PENDING},
     0,
     M::STATE_REMOVED,
     false,
     S::STATE_REMOVED,
     M::STATE_REMOVED,
     {JobRemovedCmd},
     {RmStartdFilesTx}},
    {"vacated while being vacated: back to the queue",
     S::STATE_VACATE_PENDING,
     {M::STATE_VACATE_PENDING},
     0,
     M::STATE_VACATED,
     false,
     S::STATE_IDLE,
     M::STATE_IDLE,
     {JobVacatedCmd},
     {RmStartdFilesTx}},
    {"removed while being rejected removes it",
     S::STATE_REJECT_PENDING,
     {M::STATE_RUNNING},
     0,
     M::STATE_REMOVED,
     false,
     S::STATE_REMOVED,
     M::STATE_REMOVED,
     {JobRemovedCmd},
     {RmStartdFilesTx}},
    {"preempted machine of a step being preempted: preempted",
     S::STATE_PREEMPT_PENDING,
     {M::STATE_PREEMPT_PENDING},
     0,
     M::STATE_PREEMPTED,
     false,
     S::STATE_PREEMPTED,
     M::STATE_PREEMPTED,
     {JobPreemptedCmd},
     {}},
    {"running again after a preemption resumes it",
     S::STATE_PREEMPTED,
     {M::STATE_PREEMPTED},
     0,
     M::STATE_RUNNING,
     false,
     S::STATE_RUNNING,
     M::STATE_RUNNING,
     {JobResumedCmd},
     {}},
    {"ready after a preemption waits for the resume",
     S::STATE_PREEMPTED,
     {M::STATE_PREEMPTED},
     0,
     M::STATE_READY,
     false,
     S::STATE_RESUME_PENDING,
     M::STATE_READY,
     {},
     {}},
    {"an ended step takes no report",
     S::STATE_COMPLETED,
     {M::STATE_COMPLETED},
     0,
     M::STATE_RUNNING,
     false,
     S::STATE_COMPLETED,
     M::STATE_RUNNING,
     {},
     {}},
};

// Makes a separate test of each row, with its own SetUp and TearDown, so no row sees the daemon or
// the records of another.
INSTANTIATE_TEST_SUITE_P(Table, StepStateMachineTest, ::testing::ValuesIn(kCases));

TEST_F(StepStateMachineBase, ADrainingDaemonWhoseLastStepEndsIsDrained) {
  KmStep* step = place({M::STATE_RUNNING}, S::STATE_RUNNING, false);
  // The step is counted while it is still running and before draining begins, so that its
  // completion can bring the daemon's count of steps to an end.
  d->setStepCounts(step);
  d->scheddState.store(scheddDraining);
  ss->Lock("test");
  step->machineStatus(machines[0]->name())->state(M::STATE_COMPLETED);
  d->jobStatusCommand(ss->machine_list[0], ss);
  ss->UnLock("test");
  EXPECT_EQ(step->state(), S::STATE_COMPLETED);
  // The test does not set this value; the daemon goes from draining to drained by itself while it
  // handles the completion report.
  EXPECT_EQ(d->scheddState.load(), scheddDrained);
}

// One step serves all four rows and is put back by hand before each. STARTING with a READY report
// is the row without a change, and it must leave the event list empty.
TEST_F(StepStateMachineBase, EveryChangeOfTheStepsStateIsOneEventAndNoChangeIsNone) {
  struct Row {
    S before;
    M reported;
    std::vector<int> events;
  } rows[] = {
      {S::STATE_IDLE, M::STATE_REMOVED, {S::STATE_REMOVED}},
      {S::STATE_RUNNING, M::STATE_COMPLETED, {S::STATE_COMPLETED}},
      {S::STATE_STARTING, M::STATE_READY, {}},
      {S::STATE_PENDING, M::STATE_RUNNING, {S::STATE_RUNNING}},
  };
  KmStep* step = place({M::STATE_PENDING}, S::STATE_IDLE, false);
  for (const Row& r : rows) {
    step->state(r.before);
    // The machine starts as RUNNING in each row, whatever the step's state. Writing the field
    // directly keeps the setter out of the preparation.
    step->machineStatus(machines[0]->name())->_state = M::STATE_RUNNING;
    // Cleared after the preparation and before the report, so that an event caused by resetting
    // the step is not counted as one of the report's.
    d->events->states.clear();
    ss->Lock("test");
    step->machineStatus(machines[0]->name())->state(r.reported);
    d->jobStatusCommand(ss->machine_list[0], ss);
    ss->UnLock("test");
    // Comparing the whole list also catches a change that is announced twice.
    EXPECT_EQ(d->events->states, r.events)
        << Step::stateName(r.before) << " + " << Status::stateName(r.reported);
  }
}

// Here no report is stored: the purge function itself supplies the state that the machine did not
// send. purgeReject on a running step with one machine gives IDLE and JobRejectedCmd, the same
// result as the table's row for a rejected batch step.
TEST_F(StepStateMachineBase, AGivenUpOrderFeedsTheStateItStandsFor) {
  struct Row {
    // A pointer to the daemon's member function, called with the step and the index of the
    // machine.
    void (KmDaemon::*purge)(ScheddStep*, int);
    S after;
    int notice;
  } rows[] = {
      {&KmDaemon::purgeIdle, S::STATE_IDLE, JobVacatedCmd},
      {&KmDaemon::purgeRemove, S::STATE_REMOVED, JobRemovedCmd},
      {&KmDaemon::purgeReject, S::STATE_IDLE, JobRejectedCmd},
      {&KmDaemon::purgeComplete, S::STATE_COMPLETED, JobCompletedCmd},
  };
  KmStep* step = place({M::STATE_RUNNING}, S::STATE_RUNNING, false);
  for (const Row& r : rows) {
    step->state(S::STATE_RUNNING);
    // The row before has left the machine in an end state, so it is set back to RUNNING together
    // with the step.
    step->machineStatus(machines[0]->name())->state(M::STATE_RUNNING);
    d->notices.clear();
    // As part of the step's own purge the caller holds the lock; otherwise
    // the purge takes it.
    bool own_purge = r.after != S::STATE_COMPLETED;
    {
      // With a null step the guard holds nothing, which happens for purgeComplete alone. The
      // enclosing block ends the hold before the results are checked.
      StepLockGuard stepHold(own_purge ? ss : nullptr, TracedLock::WRITE, "test");
      (d->*r.purge)(ss, 0);
    }
    EXPECT_EQ(step->state(), r.after);
    EXPECT_EQ(d->notices, std::vector<int>{r.notice});
  }
}

// A refusal needs three things together: the step is PREEMPT_PENDING, the stored state is
// PREEMPTED and the received one is RUNNING or SOME_RUNNING. The last three rows each change one
// of them and are allowed. fsmCheck decides from the three values alone, so no fixture is needed.
TEST(StepStateMachine, OnlyALateRunningReportOfAPreemptedMachineIsRefused) {
  struct Row {
    int step, stored, received;
    bool allowed;
  } rows[] = {
      {Step::STATE_PREEMPT_PENDING, Status::STATE_PREEMPTED, Status::STATE_RUNNING, false},
      {Step::STATE_PREEMPT_PENDING, Status::STATE_PREEMPTED, Status::STATE_SOME_RUNNING, false},
      {Step::STATE_PREEMPT_PENDING, Status::STATE_RUNNING, Status::STATE_RUNNING, true},
      {Step::STATE_RUNNING, Status::STATE_PREEMPTED, Status::STATE_RUNNING, true},
      {Step::STATE_PREEMPT_PENDING, Status::STATE_PREEMPTED, Status::STATE_COMPLETED, true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(fsmCheck(r.step, r.stored, r.received), r.allowed) << r.step << r.stored << r.received;
}

}  // namespace
