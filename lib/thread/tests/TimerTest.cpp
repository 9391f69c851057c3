/*
 * Drives timers against the real clock and watches the timer thread through small event classes. A
 * test arms a timer with a delay and an event; on expiry the timer thread calls the event's
 * post_ready, which records the call and wakes the test's bounded wait. Where a test holds both as
 * locals, the event is declared before the timer, so the timer is destroyed first and its
 * destructor waits out a running post while the event still exists. To show that something does
 * not happen, a test sleeps past the moment it would and then counts posts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "thread/Event.h"
#include "thread/Semaphore.h"
#include "thread/Timer.h"
#include "thread/TimerMgr.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so setting the system time does not disturb it. The cast truncates, so
// 99.9 ms counts as 99 and a result of 100 means that at least 100 ms have passed.
long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Counts its posts and lets a test wait for them, with a bound.
class CountingEvent : public SynchronizationEvent {
 public:
  void post_ready() override {
    std::lock_guard<std::mutex> g(m_);
    ++count_;
    cv_.notify_all();
  }
  // Answers false if fewer than n posts arrive within ms. The predicate reads the running total,
  // so posts made before the call count too.
  bool wait_for_count(int n, int ms) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> g(m_);
    return count_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(TimerTest, PostsItsEventOnceAfterItsDelay) {
  CountingEvent e;
  Timer t;
  EXPECT_EQ(t.status(), Timer::NOTSET);
  auto start = Clock::now();
  ASSERT_EQ(t.enable(100, &e), 0);
  EXPECT_EQ(t.status(), Timer::TIMER_ACTIVE);
  ASSERT_TRUE(e.wait_for_count(1, 10000));
  // Leaves 10 ms of slack below the armed 100.
  EXPECT_GE(ms_since(start), 90);
  Timer::delay(200);
  EXPECT_EQ(e.count(), 1);
  EXPECT_EQ(t.status(), Timer::EXPIRED);
}

TEST(TimerTest, CancelBeforeExpiryPostsNothing) {
  CountingEvent e;
  Timer t;
  ASSERT_EQ(t.enable(200, &e), 0);
  // cancel answers 1 when it disarmed the timer and 0 when there was nothing left to disarm, as in
  // the second call below.
  EXPECT_EQ(t.cancel(), 1);
  EXPECT_EQ(t.status(), Timer::CANCELED);
  Timer::delay(500);
  EXPECT_EQ(e.count(), 0);
  EXPECT_EQ(t.cancel(), 0);
}

TEST(TimerTest, EnableAgainReplacesTheEarlierArming) {
  CountingEvent slow, fast;
  Timer t;
  ASSERT_EQ(t.enable(60000, &slow), 0);
  ASSERT_EQ(t.enable(50, &fast), 0);
  ASSERT_TRUE(fast.wait_for_count(1, 10000));
  Timer::delay(200);
  EXPECT_EQ(fast.count(), 1);
  EXPECT_EQ(slow.count(), 0);
  EXPECT_EQ(t.status(), Timer::EXPIRED);
}

// Records the order in which several events are posted.
struct OrderLog {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> order;
};

class RecordingEvent : public SynchronizationEvent {
 public:
  // The log is borrowed, not owned, and must outlive the event.
  RecordingEvent(OrderLog* log, int id) : log_(log), id_(id) {}
  void post_ready() override {
    std::lock_guard<std::mutex> g(log_->m);
    log_->order.push_back(id_);
    log_->cv.notify_all();
  }

 private:
  OrderLog* log_;
  int id_;
};

TEST(TimerTest, TimersPostInOrderOfExpiry) {
  // The index is the recorded id: id 3 has no delay, then come id 1 at 100 ms, id 2 at 250 and id
  // 0 at 400, which gives 3, 1, 2, 0.
  const int delays[] = {400, 100, 250, 0};
  OrderLog log;
  std::vector<std::unique_ptr<RecordingEvent>> events;
  std::vector<std::unique_ptr<Timer>> timers;
  for (int i = 0; i < 4; ++i) {
    events.push_back(std::make_unique<RecordingEvent>(&log, i));
    timers.push_back(std::make_unique<Timer>());
  }
  for (int i = 0; i < 4; ++i) ASSERT_EQ(timers[i]->enable(delays[i], events[i].get()), 0);
  // Declared last, so it unlocks first when the test returns early; a timer destructor waiting for
  // a post that needs log.m would otherwise never finish.
  std::unique_lock<std::mutex> g(log.m);
  ASSERT_TRUE(log.cv.wait_for(g, std::chrono::seconds(10), [&] { return log.order.size() == 4; }));
  EXPECT_EQ(log.order, (std::vector<int>{3, 1, 2, 0}));
}

TEST(TimerTest, RefusesNegativeDelayAndMissingEvent) {
  CountingEvent e;
  struct Case {
    int ms;
    SynchronizationEvent* event;
  } cases[] = {{-1, &e}, {10, nullptr}};
  // Each case has one bad argument, and a refused enable must leave the status as it was.
  for (const auto& c : cases) {
    Timer t;
    EXPECT_EQ(t.enable(c.ms, c.event), -1) << c.ms;
    EXPECT_EQ(t.status(), Timer::NOTSET) << c.ms;
  }
  Timer::delay(100);
  EXPECT_EQ(e.count(), 0);
}

// Holds the timer thread inside post_ready for a while.
class SlowEvent : public SynchronizationEvent {
 public:
  void post_ready() override {
    {
      // The mutex is let go before the sleep, so the test can wake while the post is still
      // running. done is set last, so seeing it true means that the post got through its sleep.
      std::lock_guard<std::mutex> g(m);
      entered = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    done = true;
  }
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  std::atomic<bool> done{false};
};

TEST(TimerTest, CancelAndDestructorWaitForAPostInProgress) {
  for (bool destroy : {false, true}) {
    SlowEvent e;
    auto* t = new Timer;
    ASSERT_EQ(t->enable(0, &e), 0);
    {
      std::unique_lock<std::mutex> g(e.m);
      // Waiting for entered makes sure that the cancel or delete below meets a post in progress,
      // not a timer still to expire.
      ASSERT_TRUE(e.cv.wait_for(g, std::chrono::seconds(10), [&] { return e.entered; }));
    }
    if (destroy) {
      delete t;
    } else {
      EXPECT_EQ(t->cancel(), 0);  // already expired, but still being posted
      EXPECT_TRUE(e.done) << "cancel returned while the post was running";
      delete t;
    }
    EXPECT_TRUE(e.done) << "destroy=" << destroy;
  }
}

// A post_ready that re-arms its own timer, as a repeating check does.
class RearmingEvent : public SynchronizationEvent {
 public:
  void post_ready() override {
    // Runs on the timer thread inside the timer's own post. cancel waits for a running post when
    // another thread calls it; here that wait would be for itself, so it has to return.
    timer.cancel();
    // The test arms the timer once and posts 1 and 2 arm it again; post 3 does not, so the count
    // stops at 3.
    if (++posts < 3) timer.enable(10, this);
    // posts rises outside the mutex, but the notify takes it, so it cannot fall between the
    // waiter's test of posts and its sleep.
    std::lock_guard<std::mutex> g(m);
    cv.notify_all();
  }
  Timer timer;
  std::atomic<int> posts{0};
  std::mutex m;
  std::condition_variable cv;
};

TEST(TimerTest, PostReadyMayCancelAndArmTimers) {
  RearmingEvent e;
  ASSERT_EQ(e.timer.enable(10, &e), 0);
  std::unique_lock<std::mutex> g(e.m);
  EXPECT_TRUE(e.cv.wait_for(g, std::chrono::seconds(10), [&] { return e.posts >= 3; }));
  g.unlock();
  Timer::delay(100);
  EXPECT_EQ(e.posts, 3);
}

TEST(TimerTest, DelaySleepsAtLeastTheDelay) {
  auto start = Clock::now();
  Timer::delay(100);
  EXPECT_GE(ms_since(start), 100);
  start = Clock::now();
  Timer::delay(0);
  Timer::delay(-5);
  EXPECT_LT(ms_since(start), 10000) << "no delay is no wait";
}

TEST(TimerMgrTest, DefaultsLeaveTimersToTheSelectLoop) {
  TimerMgr mgr;
  CountingEvent e;
  mgr.init();
  mgr.lock();
  mgr.cancelPost(&e);
  mgr.unlock();
  EXPECT_EQ(mgr.did_init, 0);
  // Cleared first, so that the check sees the value ready() sets and not one left from earlier.
  Timer::select_timer = nullptr;
  mgr.ready();
  EXPECT_EQ(Timer::select_timer, &Timer::window_time);

  Timer::tod = {0, 0};
  timeval before;
  gettimeofday(&before, nullptr);
  mgr.refetchTod();
  EXPECT_GE(Timer::tod.tv_sec, before.tv_sec);
  EXPECT_LE(Timer::tod.tv_sec, before.tv_sec + 5);
}

TEST(TimerEventTest, ExpiryPostsZeroUnlessAlreadyPosted) {
  struct Case {
    // The marker cannot be -1, because -1 is itself a code that one case posts.
    int posted_with;  // -2: not posted before the expiry
    int want;
  } cases[] = {{-2, 0}, {7, 7}, {-1, -1}};
  for (const auto& c : cases) {
    Event e;
    if (c.posted_with != -2) e.post(c.posted_with);
    e.post_ready();
    // No case expects 99, so a wait that left code untouched would show.
    int code = 99;
    ASSERT_EQ(e.wait(1000, &code), 1);
    EXPECT_EQ(code, c.want) << c.posted_with;
  }
}

TEST(TimerEventTest, TimerExpiryWakesAWaiterWithZero) {
  Event e;
  Timer t;
  ASSERT_EQ(t.enable(20, &e), 0);
  int code = 99;
  ASSERT_EQ(e.wait(10000, &code), 1);
  EXPECT_EQ(code, 0);
}

// Many threads arm and cancel shared timers and make and destroy their own
// while the timer thread posts them.
TEST(TimerConcurrencyTest, ArmCancelAndDestroyFromManyThreads) {
  constexpr int kShared = 32;
  constexpr int kThreads = 8;
  constexpr int kOps = 1500;
  std::vector<std::unique_ptr<CountingEvent>> events;
  std::vector<std::unique_ptr<Timer>> shared;
  for (int i = 0; i < kShared; ++i) {
    events.push_back(std::make_unique<CountingEvent>());
    shared.push_back(std::make_unique<Timer>());
  }
  std::atomic<int> lost{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    threads.emplace_back([&, n] {
      // A fixed seed per thread repeats the same choices in each run; only the interleaving
      // differs. Half the operations arm a shared timer, a quarter cancel one and a quarter use a
      // private pair.
      std::mt19937 rng(n + 1);
      for (int op = 0; op < kOps; ++op) {
        int i = static_cast<int>(rng() % kShared);
        switch (rng() % 4) {
          case 0:
          case 1:
            shared[i]->enable(static_cast<int>(rng() % 3), events[i].get());
            break;
          case 2:
            shared[i]->cancel();
            break;
          case 3: {
            // A timer and its event go right after the arming, often while
            // the post is due or running; the timer goes first.
            struct Pair {
              // Members are destroyed in reverse order, so timer must stay below event: its
              // destructor waits for a running post, which still uses the event.
              CountingEvent event;
              Timer timer;
            };
            auto p = std::make_unique<Pair>();
            p->timer.enable(static_cast<int>(rng() % 2), &p->event);
            if (rng() % 2) {
              // The bound turns a lost post into a count in lost instead of a hang.
              if (!p->event.wait_for_count(1, 30000)) ++lost;
            }
            p.reset();
            break;
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(lost, 0) << "an armed timer was never posted";

  // After cancel returns, nothing posts the shared timers any more.
  for (auto& t : shared) t->cancel();
  std::vector<int> counts;
  for (auto& e : events) counts.push_back(e->count());
  // The shared timers were armed for 2 ms at most, so an arming that survived cancel would post
  // well within this delay.
  Timer::delay(100);
  for (int i = 0; i < kShared; ++i) EXPECT_EQ(events[i]->count(), counts[i]) << i;
}

TEST(TimerHoldTest, AHeldTimerKeepsItsTimeAndPostsOnlyOnceResumed) {
  CountingEvent e;
  Timer t;
  // Armed long, so that it is still armed when it is held however late
  // this thread runs; held, it is brought down to 150 ms.
  ASSERT_EQ(t.enable(60000, &e), 0);
  EXPECT_EQ(t.suspend(), Timer::SUSPENDED);
  EXPECT_EQ(t.suspend(), Timer::SUSPENDED) << "holding again changes nothing";
  // adjust takes a difference, not a new time: with 59990 ms left it gets -59840, which leaves
  // 150. This is exact only because a held timer does not count down between the two calls.
  ASSERT_EQ(t.adjust(150 - t.remaining()), 0);
  const int64_t held = t.remaining();
  EXPECT_EQ(held, 150);
  Timer::delay(400);
  EXPECT_EQ(e.count(), 0) << "a held timer does not expire";
  EXPECT_EQ(t.remaining(), held) << "nor does it count down";
  EXPECT_EQ(t.resume(), Timer::TIMER_ACTIVE);
  ASSERT_TRUE(e.wait_for_count(1, 10000));
  EXPECT_EQ(t.status(), Timer::EXPIRED);
  EXPECT_EQ(t.remaining(), 0);
}

TEST(TimerHoldTest, HoldResumeAndAdjustLeaveOtherStatesAlone) {
  struct Case {
    const char* name;
    int arm_ms;  // -1: never armed
    bool cancel;
    Timer::Status want;
  } cases[] = {
      {"never armed", -1, false, Timer::NOTSET},
      {"expired", 0, false, Timer::EXPIRED},
      {"cancelled", 60000, true, Timer::CANCELED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingEvent e;
    Timer t;
    if (c.arm_ms >= 0) {
      ASSERT_EQ(t.enable(c.arm_ms, &e), 0);
      if (c.arm_ms == 0) {
        // The timer must have expired before the calls below, or they would find it still armed.
        ASSERT_TRUE(e.wait_for_count(1, 10000));
      }
    }
    if (c.cancel) t.cancel();
    // suspend and resume answer the status after the call, here the unchanged one, while adjust
    // refuses with -1.
    EXPECT_EQ(t.suspend(), c.want);
    EXPECT_EQ(t.resume(), c.want);
    EXPECT_EQ(t.adjust(1000), -1);
    EXPECT_EQ(t.status(), c.want);
    EXPECT_EQ(t.remaining(), 0);
  }
}

TEST(TimerHoldTest, AdjustMovesTheExpiryOfAnArmedOrHeldTimer) {
  {
    SCOPED_TRACE("armed, prolonged");
    CountingEvent e;
    Timer t;
    ASSERT_EQ(t.enable(60000, &e), 0);
    ASSERT_EQ(t.adjust(20000), 0);
    EXPECT_GT(t.remaining(), 60000);
    // 60000 + 20000 less the time already run, so 80000 is the upper limit.
    EXPECT_LE(t.remaining(), 80000);
    EXPECT_EQ(t.status(), Timer::TIMER_ACTIVE);
  }
  {
    SCOPED_TRACE("armed, brought forward past now: due at once");
    CountingEvent e;
    Timer t;
    ASSERT_EQ(t.enable(60000, &e), 0);
    ASSERT_EQ(t.adjust(-120000), 0);
    ASSERT_TRUE(e.wait_for_count(1, 10000));
    EXPECT_EQ(t.status(), Timer::EXPIRED);
  }
  {
    SCOPED_TRACE("held: the time it keeps moves, exactly");
    CountingEvent e;
    Timer t;
    ASSERT_EQ(t.enable(60000, &e), 0);
    ASSERT_EQ(t.suspend(), Timer::SUSPENDED);
    const int64_t held = t.remaining();
    ASSERT_EQ(t.adjust(5000), 0);
    EXPECT_EQ(t.remaining(), held + 5000);
    // With held at 59990, 64990 ms are left and 119980 are taken away; the result stops at 0
    // instead of -54990, and resume then makes the timer due at once.
    ASSERT_EQ(t.adjust(-2 * held), 0);
    EXPECT_EQ(t.remaining(), 0) << "never below nothing left";
    EXPECT_EQ(t.resume(), Timer::TIMER_ACTIVE);
    ASSERT_TRUE(e.wait_for_count(1, 10000));
  }
}

TEST(TimerHoldTest, CancelDisarmsAHeldTimer) {
  CountingEvent e;
  Timer t;
  // Armed long so that it is held before it can expire, then brought
  // down to 50 ms: a resume that armed it again would post.
  ASSERT_EQ(t.enable(60000, &e), 0);
  ASSERT_EQ(t.suspend(), Timer::SUSPENDED);
  ASSERT_EQ(t.adjust(50 - t.remaining()), 0);
  // A held timer still counts as armed for cancel, hence 1 and not 0.
  EXPECT_EQ(t.cancel(), 1);
  EXPECT_EQ(t.status(), Timer::CANCELED);
  EXPECT_EQ(t.resume(), Timer::CANCELED);
  Timer::delay(300);
  EXPECT_EQ(e.count(), 0);
}

}  // namespace
