// RASModuleTimer is the interval timer a daemon hands its RAS module
// (RASModule::setRASTimer): each run writes what the process's default RAS
// module has queued (RASModule::flush), so that records reach the log at
// the timer's pace rather than only when the module's writer wakes.
//
// Built stopped (mode 0, interval 0); its owner sets the interval. The
// module does not own the timer. The owner stops it (update_interval(0);
// wait_till_inactive()) before it finalizes or deletes the default module.
// Thread safety: that of IntervalTimer.
#pragma once

#include "thread/IntervalTimer.h"

class RASModuleTimer : public IntervalTimer {
 public:
  RASModuleTimer() : IntervalTimer(0) {}
  ~RASModuleTimer() override;
  void IntervalAction() override;
};
