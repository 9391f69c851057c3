#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "util/RefCount.h"
#include "util/tests/TracedCounted.h"

namespace {

using Log = CountLog;
using Counted = TracedCounted;

}  // namespace

TEST(RefCountTest, FirstReferenceIsOneAndLastReleaseDeletes) {
  Log log;
  auto* obj = new Counted(&log);
  EXPECT_EQ(obj->display_ref(), 0);
  EXPECT_EQ(obj->get_ref("a"), 1);
  EXPECT_EQ(obj->get_ref("b"), 2);
  EXPECT_EQ(obj->rel_ref("b"), 1);
  EXPECT_FALSE(log.destroyed);
  EXPECT_EQ(obj->display_ref(), 1);
  EXPECT_EQ(obj->rel_ref(nullptr), 0);
  EXPECT_TRUE(log.destroyed);
  // Every change reached the hook, the last one before the object went.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"a +1", "b +2", "b -1", "NULL -0"}));
}

TEST(RefCountTest, ReleaseBelowZeroAbortsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Log log;
        auto* obj = new Counted(&log);
        obj->rel_ref("too many");
      },
      testing::KilledBySignal(SIGABRT), "");
}

// Many threads take and drop references; the object must survive while the
// test's own reference is held and be deleted exactly when that one goes.
TEST(RefCountConcurrency, CountStaysExactUnderContention) {
  struct Plain : RefCounted {
    explicit Plain(std::atomic<int>* d) : deletions(d) {}
    ~Plain() override { deletions->fetch_add(1); }
    std::atomic<int>* deletions;
  };
  std::atomic<int> deletions{0};
  auto* obj = new Plain(&deletions);
  ASSERT_EQ(obj->get_ref("test"), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([obj] {
      for (int i = 0; i < 5000; i++) {
        obj->get_ref("worker");
        obj->get_ref("worker");
        obj->rel_ref("worker");
        obj->rel_ref("worker");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(obj->display_ref(), 1);
  EXPECT_EQ(deletions.load(), 0);
  EXPECT_EQ(obj->rel_ref("test"), 0);
  EXPECT_EQ(deletions.load(), 1);
}
