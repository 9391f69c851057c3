/*
 * Drives the list's periodic fetch, backing off after each expiry that was not asked for.
 */
#include "ScheddHostTimer.h"

#include "ActiveScheddList.h"

ScheddHostTimer::ScheddHostTimer(ActiveScheddList& list) : list_(list) {}

ScheddHostTimer::~ScheddHostTimer() {
  update_interval(0);
  wait_till_inactive();
}

int ScheddHostTimer::nextInterval(int ms) {
  // Returning early also keeps the doubling from overflowing on large values.
  if (ms > 599999) return ms;
  return ms * 2 > 600000 ? 600000 : ms * 2;
}

void ScheddHostTimer::fetchNow() {
  // Set before the wake-up, so the run it causes finds the flag.
  woken_ = true;
  wakeup();
}

void ScheddHostTimer::restart(int ms) {
  woken_ = false;
  update_interval(ms);
}

void ScheddHostTimer::IntervalAction() {
  list_.sendFetch();
  if (woken_.exchange(false)) return;
  // The new value counts from the next period; a stop meanwhile wins.
  int now = interval;
  if (now > 0) interval.compare_exchange_strong(now, nextInterval(now));
}
