// The wall-clock watch of a step on its primary node: one timer and thread
// per limit that is set (none on other nodes), the threads ended with the
// step, the extension of the limits and their timers (also of an expired
// one, and under the step lock), and the hold and re-arming of the timers.
#include <gtest/gtest.h>

#include <memory>

#include <atomic>
#include <string>
#include <thread>

#include "job/StepVars.h"
#include "Startd.h"
#include "StartdStep.h"
#include "tests/StartdTestFixture.h"
#include "thread/Timer.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"
#include "StartdLockGuards.h"

namespace {
using namespace startd_unit;

const char* kStepId = "schedd.example.8.0";

bool has(const CaptureLog& log, const std::string& text, int ms = 10000) {
  return eventually([&] { return log.text().find(text) != std::string::npos; }, ms);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A step of the starter table with the given wall-clock limits whose watch
// has been set up, as on its primary node when primary.
struct WatchedStep {
  WatchedStep(Startd& d, int64_t soft, int64_t hard, bool primary = true)
      : step(d, Status::STATE_RUNNING, kStepId, 1000) {
    step->is_primary_node = primary ? 1 : 0;
    step->getStepVars().writeWallClockLimit().set(hard, soft);
    step->setupWallClock();
  }
  TableStep step;
};

TEST(StartdWallClockTest, ALimitThatIsSetHasItsOwnTimerAndThreadUntilTheStepGoes) {
  struct Case {
    int64_t soft, hard;
    bool primary;
    bool soft_watched, hard_watched;
  } cases[] = {
      {-1, -1, true, false, false},
      {-1, 60, true, false, true},
      {30, -1, true, true, false},
      {30, 60, true, true, true},
      {30, 60, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.soft << "/" << c.hard << (c.primary ? " primary" : " other node"));
    CaptureLog log(D_FULLDEBUG | D_TRANSACTION);
    const int threads = (c.soft_watched ? 1 : 0) + (c.hard_watched ? 1 : 0);
    {
      Startd d(1);
      WatchedStep w(d, c.soft, c.hard, c.primary);
      EXPECT_EQ(w.step->wallClockTimer(0) != nullptr, c.soft_watched);
      EXPECT_EQ(w.step->wallClockTimer(1) != nullptr, c.hard_watched);
      if (c.soft_watched) {
        EXPECT_TRUE(has(log, "Waiting on soft limit"));
      }
      if (c.hard_watched) {
        EXPECT_TRUE(has(log, "Waiting on hard limit"));
      }
      for (int i = 0; i < 2; ++i) {
        if (Timer* t = w.step->wallClockTimer(i)) {
          EXPECT_EQ(t->status(), Timer::TIMER_ACTIVE);
        }
      }
      // Setting up again leaves the watch as it is.
      Timer* before = w.step->wallClockTimer(1);
      w.step->setupWallClock();
      EXPECT_EQ(w.step->wallClockTimer(1), before);
    }
    // The step is gone: each of its threads has ended and said so.
    EXPECT_TRUE(eventually([&] { return count(log.text(), "is being deleted") == static_cast<size_t>(threads); }));
    EXPECT_EQ(count(log.text(), "Waiting on"), static_cast<size_t>(threads));
  }
}

TEST(StartdWallClockTest, AnExpiredLimitIsReportedOnceAndItsThreadStaysUntilTheStepGoes) {
  CaptureLog log(D_ALWAYS | D_FULLDEBUG | D_NETWORK);
  {
    Startd d(1);
    WatchedStep w(d, -1, 0);
    ASSERT_TRUE(has(log, "WALL_CLOCK_LIMIT_HARD exceeded for step schedd.example.8.0"));
    EXPECT_EQ(w.step->wallClockTimer(1)->status(), Timer::EXPIRED);
    EXPECT_EQ(count(log.text(), "exceeded for step"), 1u);
    EXPECT_EQ(count(log.text(), "is being deleted"), 0u);
  }
  EXPECT_TRUE(has(log, "WALL_CLOCK_LIMIT_HARD timer for step schedd.example.8.0 is being deleted"));
}

TEST(StartdWallClockTest, AnExtensionMovesTheLimitsAndTheTimersThatHaveTimeLeft) {
  struct Case {
    const char* name;
    int64_t soft, hard;
    int inc_hard, inc_soft;
    int64_t want_soft, want_hard;
    const char* want_log;
  } cases[] = {
      {"hard, prolonged", 30, 60, 1, 0, 30, 80, "_hard_wall_clock_timer prolonged by 20 sec."},
      {"soft, prolonged", 30, 60, 0, 1, 50, 60, "_soft_wall_clock_timer prolonged by 20 sec."},
      {"hard, already expired", -1, 0, 1, 0, -1, 20, "_hard_wall_clock_timer is already expired."},
      {"soft, never watched", -1, 60, 0, 1, 19, 60, "_soft_wall_clock_timer is already expired."},
      {"neither", 30, 60, 0, 0, 30, 60, "inc_hard=0, inc_soft=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log(D_ALWAYS | D_FULLDEBUG | D_NETWORK);
    Startd d(1);
    auto watched = std::make_unique<WatchedStep>(d, c.soft, c.hard);
    WatchedStep& w = *watched;
    if (c.hard == 0) {
      ASSERT_TRUE(has(log, "WALL_CLOCK_LIMIT_HARD exceeded"));
    }
    const int64_t hard_left = w.step->wallClockTimer(1) ? w.step->wallClockTimer(1)->remaining() : 0;
    w.step->adjustWallClock(20, c.inc_hard, c.inc_soft);
    EXPECT_TRUE(has(log, c.want_log)) << log.text();
    EXPECT_EQ(w.step->getStepVars().wallClockLimit().soft(), c.want_soft);
    EXPECT_EQ(w.step->getStepVars().wallClockLimit().hard(), c.want_hard);
    Timer* hard = w.step->wallClockTimer(1);
    if (hard && c.inc_hard && c.hard > 0) {
      EXPECT_GT(hard->remaining(), hard_left + 10000);
    }
    if (hard && c.hard == 0) {
      EXPECT_EQ(hard->status(), Timer::EXPIRED) << "an expired timer stays expired";
    }
    // The watch threads outlive the step: each is waited for until it has
    // let its timer go, before the log it writes to does.
    watched.reset();
    const std::string gone = std::string(" timer for step ") + kStepId + " is being deleted";
    if (c.soft != -1) {
      EXPECT_TRUE(has(log, "WALL_CLOCK_LIMIT_SOFT" + gone));
    }
    if (c.hard != -1) {
      EXPECT_TRUE(has(log, "WALL_CLOCK_LIMIT_HARD" + gone));
    }
  }
}

TEST(StartdWallClockTest, AnExtensionWaitsForTheStepLock) {
  Startd d(1);
  WatchedStep w(d, -1, 60);
  StartdStep& s = *w.step;
  std::atomic<bool> calling{false};
  std::thread extender;
  {
    StepLockGuard stepHold(s, "test");
    extender = std::thread([&] {
      calling = true;
      s.adjustWallClock(20, 1, 0);
    });
    // Once the extension is under way, the limit stays as it is while the
    // lock is held: an extension without the lock changes it in that time.
    EXPECT_TRUE(eventually([&] { return calling.load(); }));
    EXPECT_FALSE(eventually([&] { return s.getStepVars().wallClockLimit().hard() != 60; }, 1000))
        << "the extension did not wait for the step lock";
  }
  extender.join();
  EXPECT_EQ(s.getStepVars().wallClockLimit().hard(), 80);
}

TEST(StartdWallClockTest, IgnoreHoldsTheTimersAndMonitorArmsThemAgain) {
  for (bool primary : {true, false}) {
    SCOPED_TRACE(primary ? "primary node" : "other node");
    Startd d(1);
    // Set up as on the primary node; then, for the other case, the node
    // answers that it is not.
    WatchedStep w(d, 30, 60, true);
    w.step->is_primary_node = primary ? 1 : 0;
    StartdStep& s = *w.step;
    Timer* soft = s.wallClockTimer(0);
    Timer* hard = s.wallClockTimer(1);
    ASSERT_TRUE(soft && hard);
    int64_t used;
    {
      StepLockGuard stepHold(s, "test");
      used = s.ignoreWallClock();
    }
    if (primary) {
      EXPECT_GE(used, 0);
      EXPECT_LE(used, 60);
      EXPECT_EQ(soft->status(), Timer::SUSPENDED);
      EXPECT_EQ(hard->status(), Timer::SUSPENDED);
      const int64_t left = hard->remaining();
      Timer::delay(200);
      EXPECT_EQ(hard->remaining(), left) << "held time does not count";
    } else {
      EXPECT_EQ(used, 0);
      EXPECT_EQ(soft->status(), Timer::TIMER_ACTIVE);
      EXPECT_EQ(hard->status(), Timer::TIMER_ACTIVE);
    }
    {
      StepLockGuard stepHold(s, "test");
      s.monitorWallClock();
    }
    EXPECT_EQ(soft->status(), Timer::TIMER_ACTIVE);
    EXPECT_EQ(hard->status(), Timer::TIMER_ACTIVE);
  }
}

}  // namespace
