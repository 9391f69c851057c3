// RestartTimer lowers the restart count of every managed daemon by one per
// tick (Master::decrementRestartCounts); the master runs it every
// RestartInterval milliseconds. Thread-safe as IntervalTimer is.
#pragma once

#include "thread/IntervalTimer.h"

class RestartTimer : public IntervalTimer {
 public:
  ~RestartTimer() override;
  void IntervalAction() override;
};
