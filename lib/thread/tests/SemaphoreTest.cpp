/*
 * Tests the semaphore through its raw calls, through the traced lock and through the untraced
 * guard. Some cases move one lock through its modes on a single thread and read the outcome from
 * state(), reader_count() or the recorded holder; others block a second thread and check when it
 * gets through. The threads capture locals by reference, so they are joined before those locals
 * leave scope.
 */
#include "thread/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "thread/LockTrace.h"
#include "thread/SemaphoreGuard.h"
#include "thread/Thread.h"

TEST(SemaphoreTest, SharedHoldersCoexistAndExcludeWriter) {
  Semaphore sem(1, 0, Semaphore::SEM_DEFAULT);
  sem.pr();
  sem.pr();
  EXPECT_EQ(sem.reader_count(), 2);
  std::atomic<bool> got{false};
  std::thread w([&] {
    sem.p();
    got = true;
    sem.v();
  });
  // Gives the writer time to reach p(). One that starts late still leaves got false, so timing
  // cannot fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  // Two pr() calls need two v() calls before the writer gets in; v() ends shared and exclusive
  // holds alike.
  sem.v();
  sem.v();
  w.join();
  EXPECT_TRUE(got.load());
  EXPECT_STREQ(sem.state(), "Unlocked");
}

TEST(SemaphoreTest, ZeroValueCountsReleases) {
  Semaphore sem(0, 0, Semaphore::SEM_DEFAULT);
  std::atomic<int> passed{0};
  std::thread t([&] {
    sem.p();
    passed++;
    sem.p();
    passed++;
  });
  // Releases are counted, so both p() calls pass even if both v() calls come first.
  sem.v();
  sem.v();
  t.join();
  EXPECT_EQ(passed.load(), 2);
}

TEST(SemaphoreTest, PromoteAndDemote) {
  Semaphore sem;
  sem.pr();
  sem.promote();
  EXPECT_STREQ(sem.state(), "Locked Exclusive");
  sem.demote();
  EXPECT_STREQ(sem.state(), "Locked Shared");
  sem.v();
  EXPECT_STREQ(sem.state(), "Unlocked");
}

TEST(SemaphoreTest, WriteHolderIsRecorded) {
  Thread::initialize();
  Semaphore sem;
  sem.p();
  EXPECT_EQ(sem.getWriteLockHolder(), Thread::getThread());
  sem.v();
  EXPECT_EQ(sem.getWriteLockHolder(), nullptr);
}

// Many threads through one lock, shared and exclusive, checking that a writer
// is always alone; run under ThreadSanitizer in CI.
TEST(SemaphoreConcurrencyTest, WritersAreExclusiveReadersShare) {
  Semaphore sem;
  std::atomic<int> readers{0}, writers{0}, violations{0};
  long counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 16; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Shifted by t: thread 1 writes at i = 3, 7, 11 and so on, 500 of its 2000 turns. Sixteen
        // threads make 8000 increments.
        if ((i + t) % 4 == 0) {
          TracedLock g(sem, TracedLock::WRITE, "writer", 1, "stress");
          if (writers.fetch_add(1) != 0 || readers.load() != 0) violations++;
          // A plain long, ordered by the lock alone, so broken exclusion can lose increments.
          ++counter;
          writers.fetch_sub(1);
        } else {
          TracedLock g(sem, TracedLock::READ, "reader", 2, "stress");
          readers.fetch_add(1);
          if (writers.load() != 0) violations++;
          volatile long seen = counter;
          (void)seen;
          readers.fetch_sub(1);
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(counter, 16 * 2000 / 4);
  EXPECT_STREQ(sem.state(), "Unlocked");
}

// The untraced guard holds in its mode until its scope ends or release(),
// also when the scope is left by an exception.
TEST(SemaphoreGuardTest, HoldsInItsModeUntilReleasedOrLeft) {
  Semaphore sem(1, 0, Semaphore::SEM_DEFAULT);
  {
    SemaphoreGuard g(sem, SemaphoreGuard::WRITE);
    EXPECT_STREQ(sem.state(), "Locked Exclusive");
    g.release();
    EXPECT_STREQ(sem.state(), "Unlocked");
  }
  // The guard's destructor has run after release() and must not have released again.
  EXPECT_STREQ(sem.state(), "Unlocked");
  {
    SemaphoreGuard a(sem, SemaphoreGuard::READ);
    sem.pr();  // a second shared holder beside the guard
    EXPECT_EQ(sem.reader_count(), 2);
    sem.v();
  }
  EXPECT_STREQ(sem.state(), "Unlocked");
  try {
    SemaphoreGuard g(sem, SemaphoreGuard::WRITE);
    throw 1;
  } catch (int) {
  }
  EXPECT_STREQ(sem.state(), "Unlocked");
}
