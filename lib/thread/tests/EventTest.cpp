#include "thread/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(EventTest, DestroyingUnpostedEventReleasesWaiterWithMinusOne) {
  auto* ev = new Event;
  std::atomic<int> got{0};
  std::atomic<bool> waiting{false};
  std::thread t([&] {
    waiting = true;
    got = ev->wait();
  });
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  delete ev;
  t.join();
  EXPECT_EQ(got.load(), -1);
}

TEST(EventTest, PostReadyKeepsAnEarlierCode) {
  Event ev;
  ev.post(7);
  ev.post_ready();
  EXPECT_EQ(ev.wait(), 7);
  Event fresh;
  fresh.post_ready();
  EXPECT_EQ(fresh.wait(), 0);
}

TEST(EventTest, TimedWaitTimesOutUnposted) {
  Event ev;
  int code = 5;
  EXPECT_EQ(ev.wait(10, &code), 0);
  EXPECT_EQ(code, 5);
  ev.post(3);
  EXPECT_EQ(ev.wait(10, &code), 1);
  EXPECT_EQ(code, 3);
  ev.reset();
  EXPECT_EQ(ev.is_posted(), 0);
}
