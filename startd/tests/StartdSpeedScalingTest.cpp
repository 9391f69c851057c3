#include <gtest/gtest.h>

#include <climits>

#include "Startd.h"
#include "job/Rusage.h"

namespace {

TEST(StartdSpeedScalingTest, LimitsAreScaledAndCapped) {
  struct Case {
    int limit;
    double factor;
    int want;
  } cases[] = {
      {-1, 2.0, -1}, {INT_MAX, 2.0, INT_MAX},         {100, 1.5, 150},
      {7, 0.5, 3},   {INT_MAX / 2 + 1, 2.0, INT_MAX}, {INT_MAX / 2, 2.0, INT_MAX - 1},
      {0, 3.0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Startd::limitsUnFactor(c.limit, c.factor), c.want) << c.limit << " x " << c.factor;
}

// The microseconds of a scaled time stay below a second, however many
// seconds the scaling carries into the seconds.
TEST(StartdSpeedScalingTest, TimesCarryEveryWholeSecond) {
  struct Case {
    long sec, usec;
    double factor;
    long want_sec, want_usec;
  } cases[] = {
      {1, 900000, 3.0, 5, 700000},                 // 2.7 s of microseconds: two seconds carried
      {0, 999999, 4.0, 3, 999996},                 // more than one carry from the microseconds alone
      {10, 500000, 2.0, 21, 0},                    // exactly a whole second
      {0, 500000, 2.0, 1, 0},                      // a million microseconds is a second
      {3, 250000, 0.5, 1, 625000},                 // slower: half a second moves down
      {2, 100, 1.0, 2, 100},                       // factor 1 leaves it
      {-1, 0, 2.0, -1, 0},                         // negative stays
      {INT_MAX, 5, 2.0, INT_MAX, 5},               // "unlimited" stays
      {INT_MAX / 2 + 1, 0, 2.0, INT_MAX, 999999},  // capped
  };
  for (const Case& c : cases) {
    timeval tv{c.sec, c.usec};
    Startd::cpuscaleTimeval(&tv, c.factor);
    EXPECT_EQ(tv.tv_sec, c.want_sec) << c.sec << "." << c.usec << " x " << c.factor;
    EXPECT_EQ(tv.tv_usec, c.want_usec) << c.sec << "." << c.usec << " x " << c.factor;
    EXPECT_LT(tv.tv_usec, 1000000);

    rusage64 ru{};
    ru.ru_utime_sec = c.sec;
    ru.ru_utime_usec = c.usec;
    ru.ru_stime_sec = c.sec;
    ru.ru_stime_usec = c.usec;
    Startd::cpuscaleRusage(&ru, c.factor);
    EXPECT_EQ(ru.ru_utime_sec, c.want_sec);
    EXPECT_EQ(ru.ru_utime_usec, c.want_usec);
    EXPECT_EQ(ru.ru_stime_sec, c.want_sec);
    EXPECT_EQ(ru.ru_stime_usec, c.want_usec);
  }
  Startd::cpuscaleTimeval(nullptr, 2.0);
  Startd::cpuscaleRusage(nullptr, 2.0);
}

}  // namespace
