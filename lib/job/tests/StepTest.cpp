/*
 * Exercises a Step from its own state and flags up to its locks, reference count, tree of nodes
 * and tasks, and members made on demand. Much of it is checked through the log: CaptureLog turns
 * on one category, the step is driven, and the captured text is compared, often to the letter.
 * Trace wording, and the numbers inside it, are therefore part of what is kept. Steps on the heap
 * are held by get_ref and end with the last rel_ref, so tests take a reference before using one.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>

#include "job/ExecutableLockGuard.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/tests/JobTestSupport.h"
#include "sdo/BufferFileDesc.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"

namespace {

class StepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    step = new Step;
    step->get_ref("test");
    // The id is written directly because the expected trace lines contain it.
    step->_id = "h1.42.0";
  }
  void TearDown() override { step->rel_ref("test"); }
  Step* step = nullptr;
};

// A state that differs from the current one moves the current one to previous, stamps the time and
// writes a trace line. Setting the same state again does none of this.
TEST_F(StepTest, StateChangesFollowTheTransitionRule) {
  struct Case {
    Step::state_code from_prev, from_cur, to;
    bool changes;
    const char* trace;
  } cases[] = {
      {Step::STATE_IDLE, Step::STATE_PENDING, Step::STATE_RUNNING, true,
       "CV: Step h1.42.0: state change IDLE(old)->PENDING(cur)->RUNNING(new)\n"},
      {Step::STATE_RUNNING, Step::STATE_COMPLETE_PENDING, Step::STATE_COMPLETED, true,
       "CV: Step h1.42.0: state change RUNNING(old)->COMPLETE_PENDING(cur)->COMPLETED(new)\n"},
      {Step::STATE_RUNNING, Step::STATE_MIGRATE_RUNNING, Step::STATE_MIGRATE_PAUSED, true,
       "CV: Step h1.42.0: state change RUNNING(old)->MIGRATE_RUNNING(cur)->MIGRATE_PAUSED(new)\n"},
      {Step::STATE_IDLE, Step::STATE_RUNNING, Step::STATE_RUNNING, false, ""},
  };
  for (const Case& c : cases) {
    // The fields are set directly, since going through state() would itself count as a change and
    // overwrite the previous state and the time.
    step->_previous_state = c.from_prev;
    step->_state = c.from_cur;
    step->_state_time = 5;
    CaptureLog log(D_FULLDEBUG);
    // Read before the call, so the comparison below holds even when both fall in the same second.
    time_t before = time(nullptr);
    step->state(c.to);
    EXPECT_EQ(log.text(), c.trace);
    EXPECT_EQ(step->state(), c.to);
    if (c.changes) {
      EXPECT_EQ(step->previousState(), c.from_cur);
      EXPECT_GE(step->stateTime(), before);
      // The setup bypasses state(), so the state word is compared only after a real change.
      EXPECT_EQ(step->stateWord(), c.to);
    } else {
      EXPECT_EQ(step->previousState(), c.from_prev);
      // The planted time of 5 must survive, or a repeated state would look like a recent change.
      EXPECT_EQ(step->stateTime(), 5);
    }
  }
}

TEST_F(StepTest, StateChangeIsSilentWithoutTheDetailCategory) {
  CaptureLog log(D_LOCKING);
  step->state(Step::STATE_PENDING);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(step->state(), Step::STATE_PENDING);
}

// Only 0 ends a hold and adds its length to the total. The value 1 sets the flag and restarts the
// clock; 2 and -1 clear the flag and restart the clock, but add nothing.
TEST_F(StepTest, UserHoldKeepsTheHoldClock) {
  struct Case {
    int v;
    bool flag_after;
    bool accumulates;
    bool restarts_clock;
  } cases[] = {
      {1, true, false, true},
      {0, false, true, false},
      {2, false, false, true},
      {-1, false, false, true},
  };
  for (const Case& c : cases) {
    step->_hold_time = 100;
    time_t now = time(nullptr);
    // The hold began 60 seconds ago with 100 already on the account, so a release gives 160. The
    // upper bound of 162 leaves room for a slow run.
    step->_last_hold_time = now - 60;
    step->setFlag(Step::FLAG_USER_HOLD | Step::FLAG_SYSTEM_HOLD);
    step->setUserHold(c.v);
    EXPECT_EQ(step->flagIsSet(Step::FLAG_USER_HOLD), c.flag_after) << c.v;
    EXPECT_TRUE(step->flagIsSet(Step::FLAG_SYSTEM_HOLD)) << "other flags stay";
    if (c.accumulates) {
      EXPECT_GE(step->userHoldTime(), 160);
      EXPECT_LE(step->userHoldTime(), 162);
    } else {
      EXPECT_EQ(step->userHoldTime(), 100) << c.v;
    }
    // A release leaves the start time at 60 seconds ago; the other values move it to the present.
    if (c.restarts_clock)
      EXPECT_GE(step->lastHoldTime(), now);
    else
      EXPECT_EQ(step->lastHoldTime(), now - 60);
  }
}

TEST_F(StepTest, FlagBitsKeepTheirValues) {
  EXPECT_EQ(Step::FLAG_USER_HOLD, 16u);
  EXPECT_EQ(Step::FLAG_NO_ALLOCATE, 131072u);
  EXPECT_EQ(Step::FLAG_DISPATCHING, 0x40000u);
  // This is bit 31, the sign bit of a 32-bit int, so flag words have to stay unsigned. The set,
  // test and clear below go through that bit.
  EXPECT_EQ(Step::FLAG_MAX_STEPS_SCHEDULED, 0x80000000u);
  EXPECT_EQ(Step::FLAG_CM_TRANSIENT_MASK, 33542175u);
  step->setFlag(Step::FLAG_MAX_STEPS_SCHEDULED);
  EXPECT_TRUE(step->flagIsSet(Step::FLAG_MAX_STEPS_SCHEDULED));
  step->clearFlag(Step::FLAG_MAX_STEPS_SCHEDULED);
  EXPECT_EQ(step->flags(), 0u);
}

// The answer follows the cluster option at each call, so emptying the option takes it back to 0.
TEST_F(StepTest, ScaleAcrossFollowsTheStepVariables) {
  EXPECT_EQ(step->scaleAcross(), 0);
  step->stepVars().clusterOption(string("Scale_Across"));
  EXPECT_EQ(step->scaleAcross(), 1);
  step->stepVars().clusterOption(string(""));
  EXPECT_EQ(step->scaleAcross(), 0);
}

TEST_F(StepTest, AStepIsItsOwnOneElementList) {
  // A null cursor starts the walk. The step returns itself and then ends the list, so code that
  // walks a list of job steps can be given a single step.
  JobStep::cursor_t c = nullptr;
  EXPECT_EQ(step->getFirstJobStep(c), step);
  EXPECT_EQ(step->getNextJobStep(c), nullptr);
  EXPECT_EQ(step->size(), 1);
  EXPECT_EQ(step->switchTableCount(), 0);
  // Without an exclusive holder the answer is -1.
  EXPECT_EQ(step->writeLockHolder(), -1);
}

// The message operations trace the lock operation they use, with their own
// signature in the label.
TEST_F(StepTest, MessageOperationsTraceTheMessagesLockExactly) {
  CaptureLog log(D_LOCKING);
  step->setMessages(string("a"));
  // This call appends to what setMessages stored, hence ab.
  step->messages(string("b"));
  string out;
  EXPECT_TRUE(step->getMessages(out) == "ab");
  step->clearMessages();
  EXPECT_TRUE(step->getMessages(out) == "");
  // One write operation leaves three lines: the attempt with the state before it, the grant with
  // the state after it, and the release with the lock still held. The numbers 1743 and 1749 are
  // fixed text in the trace, so they must not follow the source when it moves.
  auto write = [](const char* fn) {
    std::string l = std::string("messages lock in ") + fn;
    return "LOCK: (void Step::messagesLock(const char*), 1743) Attempting to lock " + l +
           " for write.  Current state is Unlocked, 0 shared locks\n"
           "void Step::messagesLock(const char*), 1743 : Got " +
           l +
           " write lock.  state = Locked Exclusive, 0 shared locks\n"
           "LOCK: (void Step::messagesUnlock(const char*), 1749) Releasing lock on " +
           l + ".  state = Locked Exclusive, 0 shared locks\n";
  };
  // A read differs in its lock function and in counting 1 shared lock while held; the unlock
  // function is the same one.
  auto read = [](const char* fn) {
    std::string l = std::string("messages lock in ") + fn;
    return "LOCK: (void Step::messagesReadLock(const char*), 1755) Attempting to lock " + l +
           " for read.  Current state is Unlocked, 0 shared locks\n"
           "void Step::messagesReadLock(const char*), 1755 : Got " +
           l +
           " read lock.  state = Locked Shared, 1 shared locks\n"
           "LOCK: (void Step::messagesUnlock(const char*), 1749) Releasing lock on " +
           l + ".  state = Locked Shared, 1 shared locks\n";
  };
  // Five operations in call order, each taking and freeing the lock by itself. An operation that
  // called another while holding the lock, or skipped it, would change this text.
  EXPECT_EQ(log.text(),
            write("void Step::setMessages(const String&)") + write("void Step::messages(const String&)") +
                read("const String& Step::getMessages(String&)") + write("void Step::clearMessages()") +
                read("const String& Step::getMessages(String&)"));
}

TEST_F(StepTest, ExecutableLockTracesItsOwnTextsAndLines) {
  // Each guard below has a block of its own, so the read lock is released before the write lock is
  // asked for. In one block the write request would wait for a reader on the same thread.
  CaptureLog log(D_LOCKING);
  { ExecutableLockGuard read(*step, TracedLock::READ, "SendExecutable"); }
  { ExecutableLockGuard write(*step, TracedLock::WRITE, "ClearSpool"); }
  EXPECT_EQ(log.text(),
            "LOCK: (void Step::executableShareLock(const char*), 1735) Attempting to lock executable lock in "
            "SendExecutable for read.  Current state is Unlocked, 0 shared locks\n"
            "void Step::executableShareLock(const char*), 1735 : Got executable lock in SendExecutable read "
            "lock.  state = Locked Shared, 1 shared locks\n"
            "LOCK: (void Step::executableUnLock(const char*), 1729) Releasing lock on executable lock in "
            "SendExecutable.  state = Locked Shared, 1 shared locks\n"
            "LOCK: (void Step::executableLock(const char*), 1723) Attempting to lock executable lock in "
            "ClearSpool for write.  Current state is Unlocked, 0 shared locks\n"
            "void Step::executableLock(const char*), 1723 : Got executable lock in ClearSpool write lock.  "
            "state = Locked Exclusive, 0 shared locks\n"
            "LOCK: (void Step::executableUnLock(const char*), 1729) Releasing lock on executable lock in "
            "ClearSpool.  state = Locked Exclusive, 0 shared locks\n");
}

// Here the state is a value: 1 when free, 0 under a write lock, and still 1 under a read lock.
// That is why the two release lines differ although both come from contextUnLock.
TEST_F(StepTest, ContextLockTracesItsOwnForm) {
  CaptureLog log(D_LOCKING);
  step->contextLock(nullptr);
  step->contextUnLock(nullptr);
  step->contextReadLock(nullptr);
  step->contextUnLock(nullptr);
  EXPECT_EQ(
      log.text(),
      "virtual void Step::contextLock(CvStream*)-1693: Attempting to lock Step h1.42.0 for write, value = 1\n"
      "virtual void Step::contextLock(CvStream*): Got Step write lock, value = 0\n"
      "virtual void Step::contextUnLock(CvStream*)-1713: Releasing lock on Step h1.42.0 , value = 0\n"
      "virtual void Step::contextReadLock(CvStream*)-1703: Attempting to lock Step h1.42.0 for read, value = "
      "1\n"
      "virtual void Step::contextReadLock(CvStream*): Got Step read lock, value = 1\n"
      "virtual void Step::contextUnLock(CvStream*)-1713: Releasing lock on Step h1.42.0 , value = 1\n");
}

TEST_F(StepTest, ContextLockWritesLockLogRecordsWithTheStepLabel) {
  // This category produces records of its own, checked for the request, the hold and the release
  // label instead of as a whole text.
  CaptureLog log(D_LOCKLOG);
  step->contextLock(nullptr);
  step->contextUnLock(nullptr);
  std::string text = log.text();
  EXPECT_NE(text.find("LOCK_REQUEST"), std::string::npos);
  EXPECT_NE(text.find("LOCK_HOLD"), std::string::npos);
  EXPECT_NE(text.find("mode=2 (virtual void Step::contextUnLock(CvStream*), 1713) Lock for Step h1.42.0"),
            std::string::npos);
}

// A step class whose exclusive holder is the calling thread.
class HeldStep : public Step {
 public:
  // Starts at -1, the answer a plain Step gives when nobody holds it.
  int holder = -1;
  // Only the answer is changed; the lock itself stays free, so a test can claim a holder without
  // blocking.
  int writeLockHolder() override { return holder; }
};

// Nothing is locked for a history file stream or when the caller is already the exclusive holder.
// Locking again in the second case would make the thread wait for itself.
TEST(StepContextLockTest, HistoryStreamsAndTheHoldingThreadTakeNothing) {
  // Has to run before the current thread is asked for its number.
  Thread::initialize();
  struct Case {
    const char* what;
    unsigned route_flag;
    bool thread_holds;
    bool traced;
  } cases[] = {
      {"history file", 0x27000000u, false, false},
      {"spool queue", 0x26000000u, false, true},
      {"holder is this thread", 0x26000000u, true, false},
      {"no stream", 0, false, true},
  };
  for (const Case& c : cases) {
    auto* s = new HeldStep;
    s->get_ref("test");
    s->_id = "h1.1.0";
    s->holder = c.thread_holds ? Thread::getThread()->number() : -1;
    CvStream stream(new BufferFileDesc);
    stream.routeFlag(c.route_flag);
    // A flag of 0 stands for a call without a stream, so the null pointer is passed on.
    CvStream* sp = c.route_flag ? &stream : nullptr;
    CaptureLog log(D_LOCKING);
    // Lock and unlock have to decide alike: an unlock that did not skip would release a lock that
    // was never taken. All four calls must stay silent for an untraced row.
    s->contextLock(sp);
    s->contextUnLock(sp);
    s->contextReadLock(sp);
    s->contextUnLock(sp);
    EXPECT_EQ(!log.text().empty(), c.traced) << c.what;
    s->rel_ref("test");
  }
}

TEST(StepContextLockTest, AnotherThreadsHoldDoesNotExemptTheCaller) {
  Thread::initialize();
  auto* s = new HeldStep;
  s->get_ref("test");
  s->_id = "h1.1.0";
  // A number other than the caller's own. The exemption depends on being the holder, not on there
  // being one.
  s->holder = Thread::getThread()->number() + 1000;
  CaptureLog log(D_LOCKING);
  s->contextReadLock(nullptr);
  s->contextUnLock(nullptr);
  EXPECT_NE(log.text().find("Got Step read lock"), std::string::npos);
  s->rel_ref("test");
}

TEST(StepRefTest, ReferenceCountsAreTracedAndTheLastReleaseDeletes) {
  // Installed before createNew, so that the step made below is counted among the live ones.
  jobtest::CountingFactory counting;
  int before = jobtest::live_steps();
  Step* s = Step::createNew();
  s->_id = "h1.7.3";
  // Started once the id is set, because each trace line names the step by it.
  CaptureLog log(D_REFCOUNT);
  EXPECT_EQ(s->get_ref("first"), 1);
  EXPECT_EQ(s->get_ref(nullptr), 2);
  EXPECT_EQ(s->rel_ref("first"), 1);
  // The step is gone after this call, so s is not touched again. The count of 0 is still returned,
  // and its trace line still carries the id.
  EXPECT_EQ(s->rel_ref(nullptr), 0);
  EXPECT_EQ(jobtest::live_steps(), before);
  EXPECT_EQ(log.text(),
            "+REF(STEP): h1.7.3: count incremented to 1, label first.\n"
            "+REF(STEP): h1.7.3: count incremented to 2, label NULL.\n"
            "-REF(STEP): h1.7.3: count decremented to 1, label first.\n"
            "-REF(STEP): h1.7.3: count decremented to 0, label NULL.\n");
}

TEST(StepRefTest, ReleasingBelowZeroAborts) {
  // The statement runs in a child process. A new step has a count of 0, so a single release takes
  // it below zero. The empty pattern accepts whatever is printed on the way down.
  EXPECT_DEATH(
      {
        Step s;
        s.rel_ref("too many");
      },
      "");
}

TEST(StepTreeTest, NodesTasksAndInstancesAreWalkedInOrder) {
  Step* s = jobtest::make_step("h1.1.0", 0, 2, 3);
  s->get_ref("test");
  EXPECT_EQ(s->nodeCount(), 2);
  EXPECT_EQ(s->getNode(1)->index(), 1);
  EXPECT_EQ(s->getNode(1)->step(), s);
  Task* master = s->masterTask();
  ASSERT_NE(master, nullptr);
  EXPECT_TRUE(master->isMaster());
  EXPECT_EQ(master->node(), s->getNode(0));
  EXPECT_EQ(s->getTaskVars(), &master->taskVars());
  // Two nodes with 3 tasks of 2 instances each give 12.
  EXPECT_EQ(s->taskInstanceCount(), 2 * 3 * 2);
  // An argument of 0 leaves the master out: 2 tasks of 2 instances make 4. With 1 it is included,
  // giving 6.
  EXPECT_EQ(s->getNode(0)->initiatorCount(0), 2 * 2);
  EXPECT_EQ(s->getNode(0)->initiatorCount(1), 3 * 2);
  EXPECT_FALSE(s->getNode(0)->getAnyNonMasterTask()->isMaster());
  // Looks an instance up by its id and must return the same object, so ids have to be unique
  // across the whole step and not just within a task.
  TaskInstance* ti = s->getTaskInstance(s->getTask(1, 2)->taskInstance(1)->id());
  EXPECT_EQ(ti, s->getTask(1, 2)->taskInstance(1));
  EXPECT_EQ(ti->task(), s->getTask(1, 2));

  int visited = 0;
  // The callback returns 1 to 6 and all six instances are visited, so a positive result does not
  // stop the walk.
  auto count = [&](TaskInstance*) { return ++visited; };
  s->getNode(0)->traverseTaskInstances(count);
  EXPECT_EQ(visited, 3 * 2);
  Task empty;
  auto never = [](TaskInstance*) -> int {
    ADD_FAILURE() << "called";
    return 1;
  };
  // With no instances the callback is not run, and the result is 0 instead of the callback's 1.
  EXPECT_EQ(empty.traverseTaskInstances(never), 0);
  s->rel_ref("test");
}

TEST(StepTreeTest, MachineUsagesAreFoundByMachineName) {
  Step s;
  MachineUsage* a = s.insertMachineUsage(string("Alpha"));
  // Names match without regard to case, and inserting a known one returns the existing usage, so
  // the count stays at 1.
  EXPECT_EQ(s.insertMachineUsage(string("alpha")), a);
  EXPECT_EQ(s.findMachineUsage(string("ALPHA")), a);
  EXPECT_EQ(s.findMachineUsage(string("beta")), nullptr);
  EXPECT_EQ(s.machineUsageCount(), 1);
}

TEST(StepIdTest, IdsFollowTheJob) {
  Job* j = new Job;
  j->get_ref("test");
  j->scheddHost(string("h1"));
  j->id(string("h1.42"));
  Step* s = new Step;
  s->number(3);
  j->addStep(s);
  EXPECT_EQ(s->job(), j);
  // Called after the number is set and the step has joined its job, because the id is built from
  // both: h1.42 and 3 give h1.42.3. The second id adds the scheduling host after an at sign.
  s->createId();
  EXPECT_TRUE(s->id() == "h1.42.3");
  EXPECT_TRUE(s->resmgrid() == "h1.42.3@h1");
  j->rel_ref("test");
}

}  // namespace

namespace {
// An untouched step and one whose rarely used members were made empty
// travel alike; the readers of the untouched one make nothing.
TEST(StepLazyMembersTest, MadeButEmptyMembersTravelAsUnmadeOnes) {
  Step unmade;
  Step made;
  // The write accessors make the member even when nothing is then stored in it; the plain readers
  // do not.
  made.writeStepUsageTotal();
  made.writeStarterUsageTotal();
  made.writeMigrationNodes();
  // Addresses are compared, not contents: two separate steps, one of them a temporary, must refer
  // to the same zero object. It therefore belongs to neither.
  EXPECT_EQ(&unmade.stepUsageTotal(), &Step().stepUsageTotal()) << "a reader answers the shared zero total";
  EXPECT_NE(&made.stepUsageTotal(), &unmade.stepUsageTotal());
  EXPECT_EQ(unmade.stepUsageTotal()._ru.ru_utime_sec, 0);
  EXPECT_EQ(unmade.migrationNodeCount(), 0);
  EXPECT_EQ(unmade.networkUsageCount(), 0);
  EXPECT_EQ(unmade.savedNodeCount(), 0);
  ContextList<Node>::cursor_t c = nullptr;
  EXPECT_EQ(unmade.nextMigrationNode(c), nullptr);
  // Whether a member was made must not show on the wire, so the two encodings are equal byte for
  // byte.
  EXPECT_EQ(jobtest::encode_framed(&unmade), jobtest::encode_framed(&made));
  // These three operations would have a reason to write totals or saved nodes. On an empty step
  // they must leave the total unmade, which the shared address below confirms.
  unmade.restoreStepToIdle(true);
  unmade.recalcUsageTotal();
  unmade.saveNodes();
  EXPECT_EQ(&unmade.stepUsageTotal(), &Step().stepUsageTotal()) << "nothing to total or save makes nothing";
}

// Two threads making the same member at once share one object.
TEST(StepLazyMembersTest, RacingFirstWritesMakeOneMember) {
  // A single round might run the threads one after the other, so it is repeated. Each round needs
  // a new step, since a member is made for the first time only once.
  for (int round = 0; round < 50; ++round) {
    Step s;
    Rusage* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = &s.writeStepUsageTotal(); });
    std::thread b([&] { seen[1] = &s.writeStepUsageTotal(); });
    a.join();
    b.join();
    // Both pointers are read after the joins. The thread that comes second has to get the other's
    // object, or its writes would go to a copy nobody reads.
    ASSERT_EQ(seen[0], seen[1]);
    EXPECT_EQ(&s.stepUsageTotal(), seen[0]);
  }
}
}  // namespace
