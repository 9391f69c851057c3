// The master's configurator runs for its reconfigurations: never two at
// once, one run for every caller that waited for the run before it, a
// caller that comes after a run gets a run of its own, and a waiting caller
// holds no thread control. The run is a stand-in that the test holds and
// releases; every wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CoalescedRun.h"
#include "thread/Thread.h"
#include "util/testing/Eventually.h"

namespace {

// A run that stays until released; counts the runs and the most at once.
struct HeldRun {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> runs{0}, now{0}, most{0}, started{0};
  void operator()() {
    ++runs;
    int n = ++now;
    for (int seen = most.load(); n > seen && !most.compare_exchange_weak(seen, n);) {
    }
    ++started;
    {
      // The configurator's own wait gives the control up, as this does.
      Thread::BlockingSection b;
      std::unique_lock<std::mutex> g(m);
      cv.wait_for(g, std::chrono::seconds(60), [&] { return released; });
    }
    --now;
  }
  void release() {
    std::lock_guard<std::mutex> g(m);
    released = true;
    cv.notify_all();
  }
};

class CoalescedRunTest : public ::testing::Test {
 protected:
  void SetUp() override { Thread::initialize(); }
};

TEST_F(CoalescedRunTest, CallersThatWaitForARunShareTheNextOneAndNoRunsOverlap) {
  CoalescedRun runs;
  HeldRun held;
  std::atomic<int> waiting{0};
  auto request = [&] {
    // As a reconfiguration does: the caller holds the thread control.
    Thread::ControlSection control;
    runs.request([&] { held(); }, [&] { ++waiting; });
  };
  std::thread first(request);
  ASSERT_TRUE(eventually([&] { return held.started == 1; }, 30000));
  std::vector<std::thread> later;
  for (int i = 0; i < 3; ++i) later.emplace_back(request);
  ASSERT_TRUE(eventually([&] { return waiting == 3; }, 30000)) << "the callers did not wait";
  EXPECT_EQ(held.runs, 1) << "a run began while one was under way";
  // The waiting callers hold no thread control: this thread gets it.
  std::atomic<bool> got{false};
  std::thread other([&] {
    Thread::ControlSection control;
    got = true;
  });
  EXPECT_TRUE(eventually([&] { return got.load(); }, 30000)) << "a waiting caller keeps the thread control";
  other.join();

  held.release();
  first.join();
  for (std::thread& t : later) t.join();
  EXPECT_EQ(held.runs, 2) << "the three waiting callers share one run";
  EXPECT_EQ(held.most, 1);

  // A caller after the runs have ended gets a run of its own.
  runs.request([&] { held(); });
  EXPECT_EQ(held.runs, 3);
}

TEST_F(CoalescedRunTest, ARunThatThrowsLetsTheNextCallerRun) {
  CoalescedRun runs;
  EXPECT_THROW(runs.request([] { throw std::runtime_error("failed"); }), std::runtime_error);
  int ran = 0;
  runs.request([&] { ++ran; });
  EXPECT_EQ(ran, 1);
}

}  // namespace
