/*
 * Passes ticks to the master while one exists.
 */
#include "RestartTimer.h"

#include "Master.h"
#include "util/Debug.h"

RestartTimer::~RestartTimer() {
  // Zeroing the interval comes before the wait, so no new tick is due afterwards.
  update_interval(0);
  wait_till_inactive();
}

void RestartTimer::IntervalAction() {
  dprintfx(D_FULLDEBUG, "Entering RestartTimer::IntervalAction \n");
  if (Master::theMaster) Master::theMaster->decrementRestartCounts();
}
