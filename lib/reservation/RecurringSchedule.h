// RecurringSchedule is when a recurring reservation occurs: first at its
// first start, then every period seconds after it. A plain value; not
// thread-safe (its holder's lock guards it).
#pragma once

#include <ctime>

class RecurringSchedule {
 public:
  RecurringSchedule() = default;
  RecurringSchedule(time_t first_start, int period) : first_start_(first_start), period_(period) {}

  time_t firstStart() const { return first_start_; }
  int period() const { return period_; }

  // The first occurrence strictly after `after`; -1 when there is none (a
  // schedule without a positive period occurs only at its first start).
  time_t nextOccurrence(time_t after) const;

 private:
  time_t first_start_ = 0;
  int period_ = 0;
};
