#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "thread/Thread.h"
#include "thread/TimeDelayQueue.h"

namespace {

// The queue only stores pointers, so plain records stand in for contexts.
struct Item {
  int id;
  std::atomic<time_t> when;
};
Context* ctx(Item* i) {
  return reinterpret_cast<Context*>(i);
}
Item* item(Context* c) {
  return reinterpret_cast<Item*>(c);
}

time_t now_sec() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec;
}

struct Processed {
  int id;
  time_t at;
  bool had_control;
};

class TestQueue : public TimeDelayQueue {
 public:
  explicit TestQueue(Compare compare = nullptr) : TimeDelayQueue(compare) {}
  ~TestQueue() override {
    update_interval(0);
    wait_till_inactive();
  }
  void set_timestamp(Context*) override { ++stamped; }
  time_t get_timestamp(Context* c) override { return item(c)->when; }
  int process(Context* c) override {
    if (c == ctx(&marker_)) {
      std::lock_guard<std::mutex> g(m_);
      marked_ = true;
      cv_.notify_all();
      return 0;
    }
    Processed p{item(c)->id, now_sec(), Thread::hasControl()};
    if (hook) hook(c);
    std::lock_guard<std::mutex> g(m_);
    log_.push_back(p);
    cv_.notify_all();
    return 0;
  }
  void IntervalAction() override {
    TimeDelayQueue::IntervalAction();
    std::lock_guard<std::mutex> g(m_);
    ++actions_;
    cv_.notify_all();
  }

  bool wait_for(size_t n, int seconds = 30) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::seconds(seconds), [&] { return log_.size() >= n; });
  }
  // Queues a marker item due at `due` (or now, if later) and waits until it
  // has been handed over. The queue hands items over one at a time on its
  // own thread, earliest first and in queueing order within a second, and
  // takes an item out before it hands over the next: once the marker is
  // through, every item due before it has been handed over and let go, and
  // a second hand-over of any of them would already be in the log.
  bool settle(time_t due = 0) {
    {
      std::lock_guard<std::mutex> g(m_);
      marked_ = false;
    }
    const time_t now = now_sec();
    marker_.when = due > now ? due : now;
    enqueue(ctx(&marker_));
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::seconds(30), [&] { return marked_; });
  }
  // Runs of the queue's action so far.
  int actions() {
    std::lock_guard<std::mutex> g(m_);
    return actions_;
  }
  bool wait_for_actions(int n) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::seconds(30), [&] { return actions_ >= n; });
  }
  std::vector<Processed> log() {
    std::lock_guard<std::mutex> g(m_);
    return log_;
  }
  std::vector<int> ids() {
    std::vector<int> out;
    for (const auto& p : log()) out.push_back(p.id);
    return out;
  }

  std::function<void(Context*)> hook;  // set before anything is queued
  std::atomic<int> stamped{0};

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Processed> log_;
  Item marker_{-1, 0};
  bool marked_ = false;
  int actions_ = 0;
};

TEST(TimeDelayQueueTest, LockNeededIsOneWithOnlyTheRequiredOverrides) {
  struct Minimal : TimeDelayQueue {
    void set_timestamp(Context*) override {}
    time_t get_timestamp(Context*) override { return 0; }
    int process(Context*) override { return 0; }
  } q;
  IntervalTimer& t = q;
  EXPECT_EQ(t.lock_needed(), 1);
}

TEST(TimeDelayQueueTest, ProcessesItemsInTimeOrderAndNotBeforeTheirTime) {
  TestQueue q;
  const time_t now = now_sec();
  Item a{1, now + 2}, b{2, now + 1}, c{3, now - 5}, d{4, now + 1};
  for (Item* i : {&a, &b, &c, &d}) q.enqueue(ctx(i));
  EXPECT_EQ(q.stamped, 4);
  ASSERT_TRUE(q.wait_for(4));
  EXPECT_EQ(q.ids(), (std::vector<int>{3, 2, 4, 1}));
  std::map<int, time_t> due{{1, a.when}, {2, b.when}, {3, c.when}, {4, d.when}};
  for (const auto& p : q.log()) {
    EXPECT_GE(p.at, due[p.id]) << "item " << p.id << " processed before its time";
    EXPECT_TRUE(p.had_control) << p.id;
  }
  // Handed over, so no longer queued once process has returned.
  ASSERT_TRUE(q.settle());
  EXPECT_EQ(q.dequeue(ctx(&a)), 0);
}

int by_id_descending(Context* x, Context* y) {
  return item(y)->id - item(x)->id;
}

TEST(TimeDelayQueueTest, ItemsDueInTheSameSecondFollowTheComparison) {
  struct Case {
    TimeDelayQueue::Compare compare;
    std::vector<int> want;
  } cases[] = {{nullptr, {1, 2, 3}}, {by_id_descending, {3, 2, 1}}};
  for (const auto& c : cases) {
    TestQueue q(c.compare);
    const time_t due = now_sec() - 1;
    Item items[] = {{1, due}, {2, due}, {3, due}};
    q.update_interval(0);  // queue all three before any is processed
    for (Item& i : items) q.enqueue(ctx(&i));
    q.update_interval(1000);
    ASSERT_TRUE(q.wait_for(3));
    EXPECT_EQ(q.ids(), c.want);
  }
}

TEST(TimeDelayQueueTest, DequeuedItemsAreNeverProcessed) {
  TestQueue q;
  const time_t due = now_sec() + 1;
  Item gone{1, due}, kept{2, due};
  Item never{3, due};
  q.enqueue(ctx(&gone));
  q.enqueue(ctx(&kept));
  EXPECT_EQ(q.dequeue(ctx(&gone)), 1);
  EXPECT_EQ(q.dequeue(ctx(&gone)), 0);
  EXPECT_EQ(q.dequeue(ctx(&never)), 0);
  q.enqueue(nullptr);  // ignored
  ASSERT_TRUE(q.wait_for(1));
  ASSERT_TRUE(q.settle(due));
  EXPECT_EQ(q.ids(), (std::vector<int>{2}));
}

TEST(TimeDelayQueueTest, EachDueItemIsHandedOverOnce) {
  // process may take the item out itself, as the daemons' queues do, or leave
  // it for the queue to remove.
  for (bool dequeue_in_process : {true, false}) {
    TestQueue q;
    std::atomic<int> answer{-1};
    if (dequeue_in_process) q.hook = [&](Context* c) { answer = q.dequeue(c); };
    Item i{1, now_sec() - 1};
    q.enqueue(ctx(&i));
    ASSERT_TRUE(q.wait_for(1));
    ASSERT_TRUE(q.settle());
    EXPECT_EQ(q.log().size(), 1u) << dequeue_in_process;
    EXPECT_EQ(answer, dequeue_in_process ? 1 : -1);
    EXPECT_EQ(q.dequeue(ctx(&i)), 0);
  }
}

TEST(TimeDelayQueueTest, ProcessMayQueueTheItemAgainForLater) {
  TestQueue q;
  Item i{1, now_sec() - 1};
  std::atomic<time_t> second_due{0};
  std::atomic<int> calls{0};
  q.hook = [&](Context* c) {
    if (++calls == 1) {
      second_due = now_sec() + 1;
      item(c)->when = second_due.load();
      q.enqueue(c);
    }
  };
  q.enqueue(ctx(&i));
  ASSERT_TRUE(q.wait_for(2));
  auto log = q.log();
  EXPECT_GE(log[1].at, second_due.load());
  ASSERT_TRUE(q.settle());
  EXPECT_EQ(q.log().size(), 2u);
}

TEST(TimeDelayQueueTest, QueueingAgainMovesAnItemToItsNewTime) {
  TestQueue q;
  Item i{1, now_sec() + 3600};
  q.enqueue(ctx(&i));
  i.when = now_sec() - 1;
  q.enqueue(ctx(&i));
  ASSERT_TRUE(q.wait_for(1));
  ASSERT_TRUE(q.settle());
  EXPECT_EQ(q.log().size(), 1u);
}

TEST(TimeDelayQueueTest, StoppedQueueKeepsItsItemsUntilStarted) {
  TestQueue q;
  q.update_interval(0);
  Item i{1, now_sec() - 1};
  q.enqueue(ctx(&i));
  // The wake-up runs the action even on a stopped queue; once that run is
  // over, a stopped queue that handed items over would have done so.
  int runs = q.actions();
  q.wakeup();
  ASSERT_TRUE(q.wait_for_actions(runs + 1));
  EXPECT_TRUE(q.log().empty());
  q.update_interval(1000);
  ASSERT_TRUE(q.wait_for(1));
  EXPECT_EQ(q.ids(), (std::vector<int>{1}));
}

// Threads queue and take out items while the queue hands them over; every
// item is handed over at most once, and every item nobody took out exactly
// once.
TEST(TimeDelayQueueConcurrencyTest, EnqueueAndDequeueFromManyThreadsWhileItProcesses) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<Item> items(kThreads * kPerThread);
  std::vector<std::atomic<int>> handed(items.size());
  std::vector<std::atomic<bool>> taken(items.size());
  for (size_t n = 0; n < items.size(); ++n) {
    items[n].id = static_cast<int>(n);
    handed[n] = 0;
    taken[n] = false;
  }
  TestQueue q;
  q.hook = [&](Context* c) {
    ++handed[item(c)->id];
    if (item(c)->id % 2) q.dequeue(c);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t + 3);
      for (int k = 0; k < kPerThread; ++k) {
        Item& it = items[t * kPerThread + k];
        it.when = now_sec() - static_cast<time_t>(rng() % 2);
        q.enqueue(ctx(&it));
        if (rng() % 4 == 0) {
          Item& other = items[t * kPerThread + static_cast<int>(rng() % (k + 1))];
          if (q.dequeue(ctx(&other))) taken[other.id] = true;
        }
        if (rng() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
      }
    });
  }
  for (auto& th : threads) th.join();
  size_t expected = 0;
  for (size_t n = 0; n < items.size(); ++n)
    if (!taken[n]) ++expected;
  ASSERT_TRUE(q.wait_for(expected, 60));
  ASSERT_TRUE(q.settle());
  for (size_t n = 0; n < items.size(); ++n) {
    EXPECT_LE(handed[n], 1) << n;
    if (!taken[n]) {
      EXPECT_EQ(handed[n], 1) << n;
    }
  }
}

}  // namespace
