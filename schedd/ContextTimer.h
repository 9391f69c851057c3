// ContextTimer is the scheduling daemon's housekeeping timer: every
// SCHEDD_INTERVAL it checks for orphans, sends the daemon's machine record
// to the central manager and to the resource manager, and last checks the
// spool (KmDaemon::checkSpool). Built stopped;
// KmDaemon::init_wakeup_timers sets its interval. Its action runs on the
// timer's own thread and works on KmDaemon::theKmDaemon.
#pragma once

#include "thread/IntervalTimer.h"

class ContextTimer : public IntervalTimer {
 public:
  ContextTimer() : IntervalTimer(1) {}
  ~ContextTimer() override;
  void IntervalAction() override;
};
