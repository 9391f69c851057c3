// When a recurring reservation occurs next, and a reservation made to recur
// without a period staying one-time.
#include <gtest/gtest.h>

#include "reservation/RecurringSchedule.h"
#include "reservation/Reservation.h"

namespace {

TEST(RecurringSchedule, TheNextOccurrenceIsTheFirstOneStrictlyAfterTheGivenTime) {
  struct Case {
    const char* what;
    time_t first;
    int period;
    time_t after;
    time_t next;
  };
  // The "long after" row traced: 36005 seconds past the first start, divided by 3600, is 10 whole
  // periods, plus 1 is 11, so the answer is 1000 + 39600 = 40600. The "no period" rows show that a
  // start still ahead is returned before the period is looked at.
  const Case cases[] = {
      {"before the first start", 1000, 60, 10, 1000},
      {"at the first start", 1000, 60, 1000, 1060},
      {"between two occurrences", 1000, 60, 1001, 1060},
      {"at a later occurrence", 1000, 60, 1120, 1180},
      {"long after", 1000, 3600, 1000 + 10 * 3600 + 5, 1000 + 11 * 3600},
      {"no period, before its start", 1000, 0, 999, 1000},
      {"no period, after its start", 1000, 0, 1000, -1},
      {"a negative period", 1000, -5, 2000, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RecurringSchedule(c.first, c.period).nextOccurrence(c.after), c.next) << c.what;
}

TEST(RecurringSchedule, AReservationRecursOnlyWithAPositivePeriod) {
  Reservation r(string("h.1.r"));
  EXPECT_FALSE(r.isRecurring());
  EXPECT_EQ(r.expiration(), -1);
  r.recurring(RecurringSchedule(100, 60), 500);
  EXPECT_TRUE(r.isRecurring());
  EXPECT_EQ(r.expiration(), 500);
  // Passes 500 again on the object that already recurs, so the checks below show both that the
  // flag is reset and that the given expiration is discarded.
  r.recurring(RecurringSchedule(100, 0), 500);
  EXPECT_FALSE(r.isRecurring());
  EXPECT_EQ(r.expiration(), -1) << "a one-time reservation has no recurrence to end";
}

}  // namespace
