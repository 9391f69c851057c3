#include "thread/Event.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "util/testing/Eventually.h"

namespace {

// Whether thread tid sleeps in a futex wait on an address inside
// [object, object + size), as a waiter blocked on that object's condition
// variable does; read from the kernel's record of the thread's current
// system call ("running" while it is not in one).
bool parked_on(long tid, const void* object, size_t size) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string nr_text, arg_text;
  if (!(in >> nr_text >> arg_text)) return false;
  char* end = nullptr;
  long nr = strtol(nr_text.c_str(), &end, 10);
  if (*end != '\0') return false;
  bool futex = nr == SYS_futex;
#ifdef SYS_futex_time64
  futex = futex || nr == SYS_futex_time64;
#endif
  auto addr = static_cast<uintptr_t>(strtoull(arg_text.c_str(), nullptr, 16));
  auto lo = reinterpret_cast<uintptr_t>(object);
  return futex && addr >= lo && addr < lo + size;
}

}  // namespace

TEST(EventTest, DestroyingUnpostedEventReleasesWaiterWithMinusOne) {
  auto* ev = new Event;
  std::atomic<int> got{0};
  std::atomic<long> tid{0};
  std::thread t([&] {
    tid = syscall(SYS_gettid);
    got = ev->wait();
  });
  // Destroying the event before the waiter is inside wait() would pull the
  // event from under it; only a waiter already blocked in it is what the
  // test is about.
  bool parked =
      eventually([&] { return tid.load() != 0 && parked_on(tid.load(), ev, sizeof(Event)); }, 30000);
  if (!parked) {
    ev->post(-2);  // the waiter returns at once, wherever it is
    t.join();
    delete ev;
    FAIL() << "the waiter never blocked in wait()";
  }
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
