/*
 * Finds a schedule's next start by division, without stepping through the past ones.
 */
#include "reservation/RecurringSchedule.h"

time_t RecurringSchedule::nextOccurrence(time_t after) const {
  if (first_start_ > after) return first_start_;
  if (period_ <= 0) return -1;
  // The + 1 keeps the result strictly later: start 1000, period 60, after 1060 gives 1120.
  time_t periods = (after - first_start_) / period_ + 1;
  return first_start_ + periods * period_;
}
