/*
 * Checks the text that lock tracing writes around a semaphore, through the free functions and
 * through the scoped guard. Each test opens a capture for chosen log categories, takes and
 * releases a lock, then compares or searches the captured text. Guards sit in an inner scope or a
 * lambda, so their destructors have written the release before the text is read.
 */
#include "thread/LockTrace.h"

#include <gtest/gtest.h>

#include <string>

#include "util/testing/CaptureLog.h"

// The state printed in each line fixes the order of steps: "Attempting" still shows Unlocked, and
// "Releasing" still shows the lock held, so it is written before the semaphore is let go. A writer
// leaves the shared count at 0, while one reader makes it 1.
TEST(LockTraceTest, WriteReadAndReleaseLinesByteForByte) {
  CaptureLog log(D_LOCKING);
  Semaphore sem(1, 0, Semaphore::SEM_DEFAULT);
  traced_lock_write(sem, "void f()", 10, "config lock");
  traced_unlock(sem, "void f()", 11, "config lock");
  traced_lock_read(sem, "void g()", 20, "config lock");
  traced_unlock(sem, "void g()", 21, "config lock");
  EXPECT_EQ(log.text(),
            "LOCK: (void f(), 10) Attempting to lock config lock for write.  Current state is Unlocked, 0 shared locks\n"
            "void f(), 10 : Got config lock write lock.  state = Locked Exclusive, 0 shared locks\n"
            "LOCK: (void f(), 11) Releasing lock on config lock.  state = Locked Exclusive, 0 shared locks\n"
            "LOCK: (void g(), 20) Attempting to lock config lock for read.  Current state is Unlocked, 0 shared locks\n"
            "void g(), 20 : Got config lock read lock.  state = Locked Shared, 1 shared locks\n"
            "LOCK: (void g(), 21) Releasing lock on config lock.  state = Locked Shared, 1 shared locks\n");
}

TEST(LockTraceTest, NothingWrittenWithLockCategoryOff) {
  CaptureLog log(D_XDR);
  Semaphore sem;
  { TracedLock g(sem, TracedLock::WRITE, "f", 1, "quiet"); }
  EXPECT_EQ(log.text(), "");
  // Tracing being off must not change the locking itself: the guard still has to leave the
  // semaphore free.
  EXPECT_STREQ(sem.state(), "Unlocked");
}

TEST(LockTraceTest, LongLabelIsCutTo127Characters) {
  CaptureLog log(D_LOCKING);
  Semaphore sem;
  std::string label(200, 'x');
  { TracedLock g(sem, TracedLock::READ, "f", 1, label.c_str()); }
  std::string text = log.text();
  std::string cut(127, 'x');
  // The words on both sides pin the length: of the 200 characters exactly 127 stand between "lock
  // " and " for read".
  EXPECT_NE(text.find("lock " + cut + " for read"), std::string::npos);
  // Searches the whole capture, so the acquired and release lines must be cut as well.
  EXPECT_EQ(text.find(std::string(128, 'x')), std::string::npos);
}

TEST(LockTraceTest, LockLogRecordsOnlyUnderTheirCategory) {
  CaptureLog log(D_LOCKLOG);
  Semaphore sem;
  { TracedLock g(sem, TracedLock::WRITE, "f", 5, "logged"); }
  std::string text = log.text();
  EXPECT_NE(text.find("LOCK_REQUEST"), std::string::npos);
  EXPECT_NE(text.find("LOCK_HOLD"), std::string::npos);
  EXPECT_NE(text.find("LOCK_RELEASE"), std::string::npos);
  // "Attempting" belongs to the D_LOCKING text, which must stay out when only D_LOCKLOG is on.
  EXPECT_EQ(text.find("Attempting"), std::string::npos);
}

// The guard writes the free functions' texts: the same lines in the same
// order, the release at the line it was given, once however it ends.
TEST(LockTraceTest, GuardWritesTheFreeFunctionsTexts) {
  struct Case {
    const char* what;
    // Plain function pointers, so the lambdas below cannot capture and get the semaphore as their
    // argument.
    void (*guarded)(Semaphore&);
    void (*by_hand)(Semaphore&);
  };
  const Case cases[] = {
      {"write, released at its own line",
       [](Semaphore& s) { TracedLock g(s, TracedLock::WRITE, "void f()", 10, "config lock", 11); },
       [](Semaphore& s) {
         traced_lock_write(s, "void f()", 10, "config lock");
         traced_unlock(s, "void f()", 11, "config lock");
       }},
      {"read, released at the taking line",
       [](Semaphore& s) { TracedLock g(s, TracedLock::READ, "void g()", 20, "config lock"); },
       [](Semaphore& s) {
         traced_lock_read(s, "void g()", 20, "config lock");
         traced_unlock(s, "void g()", 20, "config lock");
       }},
      {"released early, once",
       [](Semaphore& s) {
         TracedLock g(s, TracedLock::WRITE, "void h()", 30, "config lock");
         // The destructor still runs after this; a second release line from it would break the
         // comparison.
         g.release();
       },
       [](Semaphore& s) {
         traced_lock_write(s, "void h()", 30, "config lock");
         traced_unlock(s, "void h()", 30, "config lock");
       }},
      {"taken again after a release",
       [](Semaphore& s) {
         TracedLock g(s, TracedLock::WRITE, "void k()", 40, "config lock");
         g.release();
         // Relocking keeps the write mode and moves the release line too: the final unlock is
         // expected at 42, not 40.
         g.relock(42);
       },
       [](Semaphore& s) {
         traced_lock_write(s, "void k()", 40, "config lock");
         traced_unlock(s, "void k()", 40, "config lock");
         traced_lock_write(s, "void k()", 42, "config lock");
         traced_unlock(s, "void k()", 42, "config lock");
       }},
  };
  for (const Case& c : cases) {
    // One semaphore for both: the lock log prints its number.
    Semaphore sem(1, 0, Semaphore::SEM_DEFAULT);
    std::string guarded, by_hand;
    {
      CaptureLog log(D_LOCKING | D_LOCKLOG);
      c.guarded(sem);
      // The second run must also start from Unlocked, because the state is part of the text.
      EXPECT_STREQ(sem.state(), "Unlocked") << c.what;
      guarded = log.text();
    }
    {
      CaptureLog log(D_LOCKING | D_LOCKLOG);
      c.by_hand(sem);
      by_hand = log.text();
    }
    // Two empty captures would compare equal and prove nothing.
    EXPECT_FALSE(guarded.empty()) << c.what;
    EXPECT_EQ(guarded, by_hand) << c.what;
  }
}
