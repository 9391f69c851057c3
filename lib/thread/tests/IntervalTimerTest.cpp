#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "thread/IntervalTimer.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs fn on its own thread and gives up the whole test program when it has
// not returned within the bound: a hang must not stall the run.
void run_bounded(const std::function<void()>& fn, int seconds, const char* what) {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto st = std::make_shared<State>();
  std::thread th([st, fn] {
    fn();
    std::lock_guard<std::mutex> g(st->m);
    st->done = true;
    st->cv.notify_all();
  });
  std::unique_lock<std::mutex> g(st->m);
  if (!st->cv.wait_for(g, std::chrono::seconds(seconds), [&] { return st->done; })) {
    fprintf(stderr, "FATAL: %s did not finish within %d s\n", what, seconds);
    std::abort();
  }
  g.unlock();
  th.join();
}

// Waits at most ms milliseconds for pred.
bool eventually(const std::function<bool()>& pred, int ms = 10000) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Counts its runs; optionally holds each run for a while. Stops itself in its
// destructor, as every subclass with state its action uses must.
class CountingTimer : public IntervalTimer {
 public:
  explicit CountingTimer(int hold_ms = 0, int need_control = 0)
      : hold_ms_(hold_ms), need_control_(need_control) {}
  ~CountingTimer() override {
    update_interval(0);
    wait_till_inactive();
  }
  int lock_needed() override { return need_control_; }
  void IntervalAction() override {
    running = true;
    had_control = Thread::hasControl();
    {
      std::lock_guard<std::mutex> g(m);
      thread = std::this_thread::get_id();
    }
    if (hold_ms_) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms_));
    while (held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++runs;
    running = false;
  }
  std::thread::id action_thread() {
    std::lock_guard<std::mutex> g(m);
    return thread;
  }

  std::atomic<int> runs{0};
  std::atomic<bool> running{false};
  std::atomic<bool> had_control{false};
  std::atomic<bool> held{false};  // while set, a run does not end

 private:
  std::mutex m;
  std::thread::id thread;
  int hold_ms_;
  int need_control_;
};

TEST(IntervalTimerTest, StartsStoppedWithTheInitialFields) {
  CountingTimer t;
  EXPECT_EQ(t.interval, 0);
  EXPECT_EQ(t.active, 0);
  EXPECT_EQ(t.thread_id, -1);
  EXPECT_EQ(t.lock.value(), 1);
  EXPECT_EQ(t.synch.value(), 0);
  EXPECT_EQ(t.timer.status(), Timer::NOTSET);
  EXPECT_EQ(t.owned, nullptr);
  EXPECT_EQ(t.mode, 0);
  EXPECT_EQ(t.lock_needed(), 0);
  Timer::delay(100);
  EXPECT_EQ(t.runs, 0);
}

TEST(IntervalTimerTest, RunsItsActionRepeatedly) {
  CountingTimer t;
  t.update_interval(30);
  EXPECT_EQ(t.interval, 30);
  EXPECT_TRUE(eventually([&] { return t.runs >= 4; }));
}

TEST(IntervalTimerTest, UpdateIntervalZeroStopsTheTimer) {
  CountingTimer t;
  t.update_interval(20);
  ASSERT_TRUE(eventually([&] { return t.runs >= 2; }));
  t.update_interval(0);
  t.wait_till_inactive();
  int runs = t.runs;
  Timer::delay(300);
  EXPECT_EQ(t.runs, runs);
  EXPECT_EQ(t.interval, 0);
  // A stopped timer starts again with a positive interval.
  t.update_interval(20);
  EXPECT_TRUE(eventually([&] { return t.runs > runs; }));
}

TEST(IntervalTimerTest, WakeupRunsTheActionAtOnce) {
  // A stopped timer and one with a far interval both run when woken.
  for (int interval : {0, 600000}) {
    CountingTimer t;
    t.update_interval(interval);
    t.wakeup();
    EXPECT_TRUE(eventually([&] { return t.runs == 1; })) << interval;
    Timer::delay(100);
    EXPECT_EQ(t.runs, 1) << interval;
  }
}

TEST(IntervalTimerTest, ActionRunsOnTheTimersThreadNotInPostReady) {
  CountingTimer t;
  t.update_interval(600000);
  // The run post_ready causes cannot end before the test lets it, so a
  // post_ready that returns did not run or wait for the action.
  t.held = true;
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    t.post_ready();
    posted = true;
  });
  bool returned = eventually([&] { return posted.load(); }, 30000);
  t.held = false;
  poster.join();
  EXPECT_TRUE(returned) << "post_ready waited for the action";
  ASSERT_TRUE(eventually([&] { return t.runs == 1; }));
  EXPECT_NE(t.action_thread(), std::this_thread::get_id());
  EXPECT_NE(t.action_thread(), std::thread::id());
  EXPECT_GT(t.thread_id, 0);
}

TEST(IntervalTimerTest, ActionHoldsTheThreadControlOnlyWhenLockNeeded) {
  for (int need : {0, 1}) {
    CountingTimer t(0, need);
    t.wakeup();
    ASSERT_TRUE(eventually([&] { return t.runs == 1; })) << need;
    EXPECT_EQ(t.had_control, need == 1) << need;
  }
  // The control was given back: this thread can take it.
  run_bounded(
      [] {
        Thread::gainControl();
        Thread::loseControl();
      },
      60, "taking the thread control");
}

TEST(IntervalTimerTest, WaitTillInactiveWaitsForARunningAction) {
  CountingTimer t(300);
  t.wakeup();
  ASSERT_TRUE(eventually([&] { return t.running.load(); }));
  t.wait_till_inactive();
  EXPECT_FALSE(t.running);
  EXPECT_EQ(t.runs, 1);
}

// A waiter that held the thread control takes it back after the timer's
// lock is let go: a thread that holds the control in the meantime and
// changes the interval (which takes that lock) must not wait for ever.
TEST(IntervalTimerConcurrencyTest, AWaiterTakesTheControlBackOutsideTheTimersLock) {
  CountingTimer t;
  t.held = true;
  t.wakeup();
  ASSERT_TRUE(eventually([&] { return t.running.load(); }));
  std::atomic<bool> waiting{false}, control_taken{false};
  run_bounded(
      [&] {
        std::thread waiter([&] {
          Thread::gainControl();
          waiting = true;
          t.wait_till_inactive();
          Thread::loseControl();
        });
        EXPECT_TRUE(eventually([&] { return waiting.load(); }));
        std::thread holder([&] {
          // The waiter gave the control up for its wait.
          Thread::gainControl();
          control_taken = true;
          // The action ends meanwhile, and the waiter wakes wanting the
          // control back; then the interval changes under the control.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          t.update_interval(60000);
          Thread::loseControl();
        });
        EXPECT_TRUE(eventually([&] { return control_taken.load(); }));
        t.held = false;
        holder.join();
        waiter.join();
      },
      30, "a waiter and a holder of the thread control");
  t.update_interval(0);
  t.wait_till_inactive();
  EXPECT_EQ(t.runs, 1);
}

std::atomic<bool> g_plain_running{false};

struct Owned : IntervalTimer::OwnedObject {
  explicit Owned(std::atomic<int>* deleted) : deleted_(deleted) {}
  ~Owned() override {
    ++*deleted_;
    deleted_while_running = g_plain_running.load();
  }
  std::atomic<int>* deleted_;
  static inline std::atomic<bool> deleted_while_running{false};
};

TEST(IntervalTimerTest, DestructorWaitsForTheActionThenDeletesTheOwnedObject) {
  // An action that uses nothing of its object may be left to the base
  // destructor to wait for.
  struct Plain : IntervalTimer {
    Plain() : IntervalTimer(1) {}
    void IntervalAction() override {
      g_plain_running = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      g_plain_running = false;
    }
  };
  std::atomic<int> deleted{0};
  auto* t = new Plain;
  EXPECT_EQ(t->mode, 1);
  t->owned = new Owned(&deleted);
  t->update_interval(10);
  // Seen to have begun before the delete, so the delete cannot race with the
  // dispatch of the action.
  ASSERT_TRUE(eventually([&] { return g_plain_running.load(); }));
  // Stopped by its owner first, as the contract asks of a running timer.
  t->update_interval(0);
  run_bounded([t] { delete t; }, 60, "destroying a running interval timer");
  EXPECT_FALSE(g_plain_running);
  EXPECT_EQ(deleted, 1);
  EXPECT_FALSE(Owned::deleted_while_running);
}

// The lines of the log that mention the synch semaphore.
std::vector<std::string> synch_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.find("interval timer synch") != std::string::npos) out.push_back(line + "\n");
  return out;
}

// True when line is the synch release trace of function, byte for byte apart
// from the source line number.
bool matches_release(const std::string& line, const std::string& function, const std::string& state) {
  const std::string head = "LOCK: (" + function + ", ";
  const std::string tail =
      ") Releasing lock on interval timer synch.  state = " + state + ", 0 shared locks\n";
  if (line.compare(0, head.size(), head) != 0) return false;
  if (line.size() < head.size() + tail.size() + 1) return false;
  if (line.compare(line.size() - tail.size(), tail.size(), tail) != 0) return false;
  std::string number = line.substr(head.size(), line.size() - head.size() - tail.size());
  return number.find_first_not_of("0123456789") == std::string::npos;
}

TEST(IntervalTimerTest, DestroyingANeverStartedTimerReleasesSynchOnce) {
  CaptureLog log(D_LOCKING | D_LOCKLOG);
  run_bounded([] { CountingTimer t; }, 60, "destroying a never started interval timer");
  std::vector<std::string> lines = synch_lines(log.text());
  ASSERT_EQ(lines.size(), 2u) << log.text();
  EXPECT_TRUE(matches_release(lines[0], "virtual IntervalTimer::~IntervalTimer()", "Locked Exclusive"))
      << lines[0];
  EXPECT_NE(lines[1].find("LOCK_RELEASE"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("mode=18"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("(virtual IntervalTimer::~IntervalTimer(), "), std::string::npos) << lines[1];
}

TEST(IntervalTimerTest, ExpiryTracesTheReleaseFromPostReady) {
  CaptureLog log(D_LOCKING | D_LOCKLOG);
  {
    CountingTimer t;
    t.update_interval(20);
    ASSERT_TRUE(eventually([&] { return t.runs >= 1; }));
    t.update_interval(0);
    t.wait_till_inactive();
  }
  std::vector<std::string> lines = synch_lines(log.text());
  ASSERT_GE(lines.size(), 4u) << log.text();
  // Each expiry: the text line, then the lock-log record with mode 18.
  EXPECT_TRUE(matches_release(lines[0], "virtual void IntervalTimer::post_ready()", "Locked Exclusive"))
      << lines[0];
  EXPECT_NE(lines[1].find("LOCK_RELEASE"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("mode=18"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("(virtual void IntervalTimer::post_ready(), "), std::string::npos) << lines[1];
  EXPECT_TRUE(
      matches_release(lines[lines.size() - 2], "virtual IntervalTimer::~IntervalTimer()", "Locked Exclusive"))
      << lines[lines.size() - 2];
}

TEST(IntervalTimerTest, ActionMayDeleteItsOwnTimer) {
  static std::atomic<bool> deleted{false};
  struct SelfDeleting : IntervalTimer {
    void IntervalAction() override {
      wait_till_inactive();  // would never return if it waited for itself
      delete this;
      deleted = true;
    }
  };
  auto* t = new SelfDeleting;
  t->wakeup();
  EXPECT_TRUE(eventually([] { return deleted.load(); }));
}

// Interval timers made and destroyed by many threads while they fire, woken
// and re-timed from outside meanwhile.
TEST(IntervalTimerConcurrencyTest, CreateAndDestroyTimersWhileTheyFire) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 60;
  std::atomic<int> total_runs{0};
  struct Busy : IntervalTimer {
    explicit Busy(std::atomic<int>* total, int need) : total_(total), need_(need) {}
    ~Busy() override {
      update_interval(0);
      wait_till_inactive();
    }
    int lock_needed() override { return need_; }
    void IntervalAction() override { ++*total_; }
    std::atomic<int>* total_;
    int need_;
  };
  run_bounded(
      [&] {
        std::vector<std::thread> threads;
        for (int n = 0; n < kThreads; ++n) {
          threads.emplace_back([&, n] {
            std::mt19937 rng(n + 7);
            for (int r = 0; r < kRounds; ++r) {
              auto* t = new Busy(&total_runs, static_cast<int>(rng() % 2));
              t->update_interval(1 + static_cast<int>(rng() % 3));
              std::thread poker([t, seed = rng()] {
                std::mt19937 prng(seed);
                for (int i = 0; i < 5; ++i) {
                  if (prng() % 2)
                    t->wakeup();
                  else
                    t->update_interval(1 + static_cast<int>(prng() % 2));
                  std::this_thread::sleep_for(std::chrono::microseconds(prng() % 500));
                }
              });
              std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
              poker.join();
              delete t;
            }
          });
        }
        for (auto& th : threads) th.join();
      },
      100, "the interval timer stress");
  EXPECT_GT(total_runs, 0);
}

}  // namespace
