// The starter table's count of active starters and the shutdown's wait for
// it, and the re-sending of the statuses of steps still waiting to run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "job/Status.h"
#include "Startd.h"
#include "StartdStep.h"
#include "StarterTable.h"
#include "tests/StartdTestFixture.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"
#include "StartdLockGuards.h"

namespace {
using namespace startd_unit;

// Counts the places where part begins in text. The next search starts one character after the last
// hit, so overlapping hits would count separately; part must not be empty.
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Whether the wait was released is read from the log, as no thread waits here. Reaching 0 releases
// it only during a shutdown: one raise and three lowerings end at 0 without the message, while a
// shutdown lowered at 0 logs it although nothing was left to lower.
TEST(StarterTableActiveStartersTest, TheCountNeverFallsBelowZeroAndAShutdownIsToldWhenItEmpties) {
  struct Case {
    const char* name;
    int shutting_down;
    int raised;   // incr calls first
    int lowered;  // then decr calls
    int want_count;
    bool want_cancel;  // the shutdown's wait is released
  } cases[] = {
      {"lowered at 0", 0, 0, 1, 0, false},
      {"lowered below what was raised", 0, 3, 1, 2, false},
      {"lowered more often than raised", 0, 1, 3, 0, false},
      {"shutting down, starters left", 1, 2, 1, 1, false},
      {"shutting down, the last one ends", 1, 1, 1, 0, true},
      {"shutting down, lowered at 0", 1, 0, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Startd d(1);
    d.shutting_down = c.shutting_down;
    CaptureLog log(D_ALWAYS | D_FULLDEBUG);
    for (int i = 0; i < c.raised; ++i) d.Starters.incrShutdownActiveCount();
    for (int i = 0; i < c.lowered; ++i) d.Starters.decrShutdownActiveCount();
    EXPECT_EQ(d.Starters.shutdownActiveCount(), c.want_count);
    std::string text = log.text();
    EXPECT_EQ(text.find("decrShutdownActiveCount cancelling wait now.") != std::string::npos, c.want_cancel)
        << text;
    // A lowering at 0 logs no decrease: raised once and lowered three times gives one message,
    // which is the smaller of the two numbers.
    EXPECT_EQ(count_of(text, "shutdown_active_count decreased"), std::min(c.raised, c.lowered)) << text;
  }
}

// The step itself remembers whether it is counted, so both calls can be repeated without harm to
// the total. Counting step a twice gives 1, and uncounting it twice gives 0 and not a second
// lowering.
TEST(StarterTableActiveStartersTest, AStepLowersTheCountOnlyForTheStarterItRaisedItFor) {
  Startd d(1);
  TableStep a(d, Status::STATE_RUNNING, "h.example.1.0");
  TableStep b(d, Status::STATE_RUNNING, "h.example.2.0");
  a->countActiveStarter();
  a->countActiveStarter();
  EXPECT_EQ(d.Starters.shutdownActiveCount(), 1) << "one starter, counted once";
  b->uncountActiveStarter();
  EXPECT_EQ(d.Starters.shutdownActiveCount(), 1) << "a step that was never counted lowers nobody's count";
  a->uncountActiveStarter();
  a->uncountActiveStarter();
  EXPECT_EQ(d.Starters.shutdownActiveCount(), 0);
  a->countActiveStarter();
  EXPECT_EQ(d.Starters.shutdownActiveCount(), 1) << "a recovery starter counts anew";
  a->uncountActiveStarter();
}

TEST(StarterTableActiveStartersTest, TheWaitWithoutActiveStartersReturnsAtOnce) {
  Startd d(1);
  d.shutting_down = 1;
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  // The wait is entered with the shutdown lock held for writing and must come back with it held by
  // the same thread, whether it had to wait or not.
  ShutdownGuard shutdownHold(d, TracedLock::WRITE, "test");
  d.Starters.active_starters_wait();
  EXPECT_EQ(d.shutdown_lock.getWriteLockHolder(), Thread::getThread()) << "the shutdown lock is still held";
  shutdownHold.release();
  std::string text = log.text();
  EXPECT_NE(text.find("Queued work completed. Exiting now."), std::string::npos) << text;
  // This is the start of the message logged when starters are still active, so its absence shows
  // that the call did not begin to wait.
  EXPECT_EQ(text.find("Attempt to shut down"), std::string::npos) << text;
}

TEST(StarterTableActiveStartersTest, TheWaitEndsWhenTheLastActiveStarterIsCountedDown) {
  Startd d(1);
  d.shutting_down = 1;
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  d.Starters.incrShutdownActiveCount();
  d.Starters.incrShutdownActiveCount();
  // Both flags are written by the shutdown thread and read by this one, hence the atomics.
  std::atomic<bool> returned{false};
  std::atomic<bool> relocked{false};
  std::thread shutdown([&] {
    ShutdownGuard shutdownHold(d, TracedLock::WRITE, "test shutdown");
    d.Starters.active_starters_wait();
    // Taken inside the shutdown thread, since the holder has to be compared with the thread that
    // called the wait, and before the guard is released.
    relocked = d.shutdown_lock.getWriteLockHolder() == Thread::getThread();
    shutdownHold.release();
    returned = true;
  });
  // The count can fall only once the wait has given the shutdown lock up.
  ASSERT_TRUE(eventually(
      [&] { return log.text().find("Attempt to shut down with 2 active starters. Will wait up to 60 seconds.") !=
                   std::string::npos; },
      30000))
      << log.text();
  d.Starters.decrShutdownActiveCount();
  // One of the two starters is still counted here, so a wait that had already returned would have
  // ended too early.
  EXPECT_FALSE(returned.load() && d.Starters.shutdownActiveCount() > 0);
  d.Starters.decrShutdownActiveCount();
  // Well before the wait's own limit of 60 seconds.
  bool ended = eventually([&] { return returned.load(); }, 30000);
  // The result in ended was taken before this join, so a wait that ran into its own limit still
  // counts as a failure. After the join, relocked and the log no longer change.
  shutdown.join();
  EXPECT_TRUE(ended) << log.text();
  EXPECT_TRUE(relocked) << "the wait takes the shutdown lock back";
  std::string text = log.text();
  EXPECT_NE(text.find("Queued work completed. Exiting now."), std::string::npos) << text;
  EXPECT_EQ(text.find("Shutting down with"), std::string::npos) << text;
}

// A status is sent again only when both conditions hold: READY with pid 4242 is sent, READY with
// pid 0 is not, and RUNNING or PENDING is not even with a pid.
TEST(StarterTableActiveStartersTest, OnlyReadyStepsWithAStarterHaveTheirStatusSentAgain) {
  struct Case {
    const char* id;
    Status::state_code state;
    int starter_pid;
    bool want_sent;
  } cases[] = {
      {"h.example.1.0", Status::STATE_READY, 4242, true},
      {"h.example.2.0", Status::STATE_READY, 0, false},
      {"h.example.3.0", Status::STATE_RUNNING, 4243, false},
      {"h.example.4.0", Status::STATE_PENDING, 4244, false},
  };
  Startd d(1);
  // The pointers keep each step at its place while the vector grows. The vector is declared after
  // the daemon, so the steps are destroyed before the daemon they belong to.
  std::vector<std::unique_ptr<TableStep>> steps;
  for (const Case& c : cases) {
    steps.push_back(std::make_unique<TableStep>(d, c.state, c.id));
    StepLockGuard stepHold(*steps.back()->get(), "test");
    (*steps.back())->StarterPid = c.starter_pid;
  }
  // Capturing starts after the steps are set up, so the log holds what verifySteps writes and
  // nothing from their creation.
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  d.Starters.verifySteps();
  std::string text = log.text();
  for (const Case& c : cases)
    EXPECT_EQ(text.find(std::string("JOB_STATUS: Job ") + c.id + " Status =") != std::string::npos, c.want_sent)
        << c.id << "\n"
        << text;
  // The pids are invented. They are taken back before the steps are destroyed, under the step lock
  // as when they were set.
  for (auto& s : steps) {
    StepLockGuard stepHold(*s->get(), "test");
    (*s)->StarterPid = 0;
  }
}

}  // namespace
