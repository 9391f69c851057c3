// The table of handed-out job numbers: who may use a number and how often,
// when an unused one is forgotten, and that neither a user asking in a loop
// nor many threads at once get past its bounds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "IssuedJobNumbers.h"

namespace {

std::atomic<int64_t> g_now{1000};
int64_t test_clock() {
  return g_now.load();
}

using Claim = IssuedJobNumbers::Claim;

TEST(IssuedJobNumbers, ANumberServesOnlyTheUidItWasHandedToAndOnlyOnce) {
  IssuedJobNumbers numbers;
  numbers.issue(7, 100);
  numbers.issue(8, 0);
  const struct {
    int number;
    int64_t uid;
    Claim want;
  } steps[] = {
      {9, 100, IssuedJobNumbers::NOT_ISSUED},       // never handed out
      {7, 200, IssuedJobNumbers::ISSUED_TO_OTHER},  // another user's
      {7, 0, IssuedJobNumbers::ISSUED_TO_OTHER},    // root is no exception
      {7, 100, IssuedJobNumbers::CLAIMED},          // its own, still there
      {7, 100, IssuedJobNumbers::NOT_ISSUED},       // used already
      {8, 0, IssuedJobNumbers::CLAIMED},
  };
  for (const auto& s : steps)
    EXPECT_EQ(numbers.claim(s.number, s.uid), s.want) << s.number << " by " << s.uid;
  EXPECT_EQ(numbers.size(), 0u);
}

TEST(IssuedJobNumbers, AnUnusedNumberExpiresAfterTheLifetime) {
  g_now = 1000;
  IssuedJobNumbers numbers({100, 100, 3600}, &test_clock);
  numbers.issue(1, 5);
  g_now = 2000;
  numbers.issue(2, 5);
  g_now = 1000 + 3599;
  EXPECT_EQ(numbers.size(), 2u);
  g_now = 1000 + 3600;
  EXPECT_EQ(numbers.claim(1, 5), IssuedJobNumbers::NOT_ISSUED);
  EXPECT_EQ(numbers.claim(2, 5), IssuedJobNumbers::CLAIMED);
}

TEST(IssuedJobNumbers, AUserAskingInALoopDropsOnlyItsOwnOldestNumbers) {
  IssuedJobNumbers numbers({8, 3, 3600}, &test_clock);
  numbers.issue(1, 5);
  for (int n = 10; n < 1010; ++n) numbers.issue(n, 6);
  EXPECT_EQ(numbers.size(), 4u);
  EXPECT_EQ(numbers.claim(1, 5), IssuedJobNumbers::CLAIMED) << "another user's number stays";
  EXPECT_EQ(numbers.claim(1006, 6), IssuedJobNumbers::NOT_ISSUED);
  for (int n : {1007, 1008, 1009}) EXPECT_EQ(numbers.claim(n, 6), IssuedJobNumbers::CLAIMED) << n;
}

TEST(IssuedJobNumbers, AFullTableDropsTheOldestNumberFirst) {
  IssuedJobNumbers numbers({3, 3, 3600}, &test_clock);
  for (int uid = 1; uid <= 4; ++uid) numbers.issue(uid, uid);
  EXPECT_EQ(numbers.size(), 3u);
  EXPECT_EQ(numbers.claim(1, 1), IssuedJobNumbers::NOT_ISSUED);
  for (int uid = 2; uid <= 4; ++uid) EXPECT_EQ(numbers.claim(uid, uid), IssuedJobNumbers::CLAIMED) << uid;
}

TEST(IssuedJobNumbers, ANumberIssuedAgainBelongsToTheNewReceiver) {
  IssuedJobNumbers numbers;
  numbers.issue(4, 1);
  numbers.issue(4, 2);
  EXPECT_EQ(numbers.size(), 1u);
  EXPECT_EQ(numbers.claim(4, 1), IssuedJobNumbers::ISSUED_TO_OTHER);
  EXPECT_EQ(numbers.claim(4, 2), IssuedJobNumbers::CLAIMED);
}

// Transactions issue and claim on many threads: each thread's numbers are
// all claimed by it and by nobody else.
TEST(IssuedJobNumbers, ConcurrentUsersEachClaimTheirOwnNumbers) {
  IssuedJobNumbers numbers;
  constexpr int kThreads = 8, kRounds = 2000;
  std::atomic<int> next{1};
  std::vector<int> claimed(kThreads, 0), stolen(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        int n = next++;
        numbers.issue(n, t);
        // A neighbour's guess at the number just handed out.
        if (numbers.claim(n, (t + 1) % kThreads) != IssuedJobNumbers::ISSUED_TO_OTHER) ++stolen[t];
        if (numbers.claim(n, t) == IssuedJobNumbers::CLAIMED) ++claimed[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(claimed[t], kRounds) << t;
    EXPECT_EQ(stolen[t], 0) << t;
  }
  EXPECT_EQ(numbers.size(), 0u);
}

}  // namespace
