#include "thread/Thread.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "thread/Event.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"

namespace {
void post_number(void* arg) {
  auto* ev = static_cast<Event*>(arg);
  ev->post(Thread::getThread()->number());
}

void post_sum(void* a, void* b) { static_cast<Event*>(a)->post(*static_cast<int*>(b) + 1); }

// An origin thread whose start always answers a fixed result.
class FixedOrigin : public Thread {
 public:
  explicit FixedOrigin(int rc) : Thread(0, "fixed"), rc_(rc) {}
  int create(ThreadAttrs&, void* (*)(void*), void*) override { return rc_; }

 private:
  int rc_;
};

struct SwapOrigin {
  explicit SwapOrigin(Thread* t) : saved(Thread::origin_thread) { Thread::origin_thread = t; }
  ~SwapOrigin() { Thread::origin_thread = saved; }
  Thread* saved;
};
}  // namespace

TEST(ThreadTest, StartRunsEntryAndAnswersItsNumber) {
  Event ev;
  ThreadAttrs attrs;
  int rc = Thread::start(attrs, post_number, &ev, 0, "worker");
  ASSERT_GT(rc, 0);
  int code = 0;
  ASSERT_EQ(ev.wait(30000, &code), 1);
  EXPECT_EQ(code, rc);

  Event ev2;
  int base = 41;
  ASSERT_GT(Thread::start(attrs, post_sum, &ev2, &base, 0, "worker2"), 0);
  ASSERT_EQ(ev2.wait(30000, &code), 1);
  EXPECT_EQ(code, 42);
}

TEST(ThreadTest, FailedStartLogsReasonAndAnswersNegative) {
  Thread::initialize();
  CaptureLog log(D_THREAD);
  FixedOrigin failing(-12);
  SwapOrigin swap(&failing);
  ThreadAttrs attrs;
  Event ev;
  int rc = Thread::start(attrs, post_number, &ev, 0, "never");
  EXPECT_EQ(rc, -12);
  std::string text = log.text();
  EXPECT_NE(text.find(": Unable to allocate thread, running thread count = "), std::string::npos) << text;
  EXPECT_NE(text.find("Reason is Cannot allocate memory"), std::string::npos) << text;
  EXPECT_FALSE(ev.is_posted());
}

TEST(ThreadTest, ResultMinus99PassesSilently) {
  Thread::initialize();
  CaptureLog log(D_THREAD);
  FixedOrigin quiet(Thread::SHUT_DOWN);
  SwapOrigin swap(&quiet);
  ThreadAttrs attrs;
  Event ev;
  EXPECT_EQ(Thread::start(attrs, post_number, &ev, 0, "never"), -99);
  EXPECT_EQ(log.text(), "");
}

TEST(ThreadTest, SuccessLogsAllocationOnlyWithThreadCategory) {
  ThreadAttrs attrs;
  for (DebugFlags cat : {D_THREAD, D_XDR}) {
    CaptureLog log(cat);
    Event ev;
    ASSERT_GT(Thread::start(attrs, post_number, &ev, 0, "logged"), 0);
    ASSERT_EQ(ev.wait(30000, nullptr), 1);
    bool logged = log.text().find("Allocated new thread, running thread count = ") != std::string::npos;
    EXPECT_EQ(logged, cat == D_THREAD);
  }
}

namespace {
std::atomic<int> g_inside{0};
std::atomic<int> g_overlap{0};
std::atomic<int> g_done{0};

void controlled(void*) {
  // Runs with thread control held: no two of these overlap.
  if (g_inside.fetch_add(1) != 0) g_overlap++;
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  g_inside.fetch_sub(1);
  g_done++;
}
}  // namespace

TEST(ThreadConcurrencyTest, ThreadControlSerialisesControlledThreads) {
  g_inside = 0;
  g_overlap = 0;
  g_done = 0;
  ThreadAttrs attrs;
  const int n = 64;
  for (int i = 0; i < n; ++i) ASSERT_GT(Thread::start(attrs, controlled, nullptr, 1, "controlled"), 0);
  EXPECT_TRUE(eventually([] { return g_done.load() == n; }, 60000)) << g_done.load() << " of " << n << " ran";
  EXPECT_EQ(g_overlap.load(), 0);
}

TEST(ThreadConcurrencyTest, GainAndLoseControlAreIdempotent) {
  Thread::gainControl();
  Thread::gainControl();  // already held: no deadlock
  EXPECT_TRUE(Thread::hasControl());
  Thread::loseControl();
  EXPECT_FALSE(Thread::hasControl());
  Thread::loseControl();  // not held: nothing
  std::atomic<bool> other{false};
  std::thread t([&] {
    Thread::gainControl();
    other = true;
    Thread::loseControl();
  });
  t.join();
  EXPECT_TRUE(other.load());
}

// A thread that holds the control and waits for a lock held by a thread that
// waits for the control: the wait gives the control up, so both finish.
TEST(ThreadConcurrencyTest, WaitingForALockGivesTheControlUp) {
  Thread::initialize();
  Semaphore config;
  std::atomic<bool> reader_has_lock{false};
  std::atomic<bool> reader_done{false};
  std::thread reader([&] {
    config.pr();
    reader_has_lock = true;
    Thread::gainControl();  // waits until the writer gives the control up
    Thread::loseControl();
    config.v();
    reader_done = true;
  });
  while (!reader_has_lock) std::this_thread::yield();
  Thread::gainControl();
  config.p();  // the reader holds it shared and needs the control first
  EXPECT_TRUE(Thread::hasControl());
  config.v();
  Thread::loseControl();
  reader.join();
  EXPECT_TRUE(reader_done.load());
}

namespace {
std::atomic<int> g_usr1{0};
std::atomic<int> g_workers_done{0};
void busy_worker(void*) {
  // No library call on the way: a runtime that runs handlers on a thread's
  // next call would hold a signal taken here until the thread has ended.
  volatile unsigned spin = 0;
  for (unsigned i = 0; i < 20000; ++i) spin = spin + i;
  g_workers_done++;
}
}  // namespace

// A daemon's stop order is a signal to the process; while framework threads
// start, work and end, every one of them reaches the registered handler.
TEST(ThreadConcurrencyTest, SignalsToTheProcessReachTheHandlerWhileWorkersComeAndGo) {
  Thread::initialize();
  ASSERT_EQ(Thread::register_signal_handler(SIGUSR1, [](int) { g_usr1++; }), 0);
  // As a daemon's main thread, the sending thread leaves its signals to the
  // signal thread.
  ASSERT_TRUE(Thread::leaveSignalsToTheSignalThread());
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    ThreadAttrs attrs;
    while (!stop.load()) {
      if (Thread::start(attrs, busy_worker, nullptr, 0, "busy") < 0) std::this_thread::yield();
      if (Thread::active_count() > 16) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  const int sent = 200;
  int taken = 0;
  for (int i = 0; i < sent; ++i) {
    int before = g_usr1.load();
    kill(getpid(), SIGUSR1);
    if (!eventually([&] { return g_usr1.load() > before; }, 10000)) break;
    ++taken;
  }
  stop = true;
  churn.join();
  Thread::clearSignalMask();
  EXPECT_EQ(taken, sent);
  EXPECT_GT(g_workers_done.load(), 0);
  EXPECT_TRUE(eventually([] { return Thread::active_count() == 0; }, 30000));
}
